// Scheduler: yields and delays, locks, task start and end, time-outs, unwinding
// of a killed task's stack, the task table limit and the task list.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "support/run_tasks.h"

namespace {
// Runs small tasks under the scheduler and checks from a controlling task what they leave behind:
// entries in task_table, block counts or text. The started tasks are functions without captures,
// so their results travel through the variables in this namespace. These outlive a test, so a test
// resets the one it needs before using it.
std::vector<int> order;

void worker(char* p) {
  for (int i = 0; i < 3; i++) {
    order.push_back(p[0] - '0');
    t_yield(y_always);
  }
}

// sleeper and the waiter task loop for ever, so this destructor can run there only if ending the
// task unwinds its stack.
struct destroyed_flag {
  bool* flag;
  ~destroyed_flag() { *flag = true; }
};

bool stack_object_destroyed;
void sleeper(char*) {
  destroyed_flag guard{&stack_object_destroyed};
  t_malloc(100, "slp1");
  t_malloc(200, "slp2");
  for (;;) t_delay(10000);
}

std::string captured;
// Takes the place of kernel_hooks.vputf and appends, so one listing may arrive in several calls; a
// single call is cut at 511 characters.
void capture(const char* format, va_list args) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, args);
  captured += buf;
}
}  // namespace

TEST(Task, TwoTasksAlternateOnYield) {
  order.clear();
  run_as_task([] {
    t_start(0, 0, worker, "1");
    t_start(0, 0, worker, "2");
  });
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], 1);
  EXPECT_NE(order[2], order[3]);
}

TEST(Task, DelayOfZeroWakesOnTheNextTick) {
  run_as_task([] {
    uint32_t before = ticks();
    EXPECT_TRUE(t_delay(0));
    uint32_t after = ticks();
    EXPECT_GE(after, before + 1);
    // With 100 before, 101 or 102 passes: a further tick may fall between the wake-up and the
    // reading.
    EXPECT_LE(after, before + 2);
  });
}

TEST(Task, SliceYieldKeepsTheProcessorInsideTheSlice) {
  run_as_task([] {
    t_yield(y_always);   // a fresh slice starts when the task is resumed
    EXPECT_FALSE(t_yield(y_slice));
    EXPECT_FALSE(t_yield(y_slice));
  });
}

TEST(Task, WaitsReturnAtOnceWhileLockedAndFromTheMainLoop) {
  EXPECT_FALSE(t_delay(1000));   // no task runs here
  EXPECT_FALSE(t_yield(y_always));
  run_as_task([] {
    t_lock();
    EXPECT_FALSE(t_delay(1000));
    EXPECT_FALSE(t_yield(y_always));
    t_unlock(0);
    EXPECT_TRUE(t_yield(y_always));
  });
}

TEST(Task, KilledTaskLeavesNoMemoryAndItsStackObjectsAreDestroyed) {
  stack_object_destroyed = false;
  run_as_task([] {
    // Taken before the start, so the later comparison also covers blocks the kernel itself may
    // allocate for the task.
    int before = blocks_in_use(-1);
    int id = t_start(0, 0, sleeper, "sleeper");
    ASSERT_GE(id, 0);
    // No wait lies between the start and the kill, so sleeper has to reach its first t_delay
    // before t_start returns; otherwise no guard would exist to be destroyed.
    EXPECT_GT(blocks_in_use(id), 2);
    EXPECT_EQ(killtask(id, 0), 1);
    EXPECT_TRUE(stack_object_destroyed);
    EXPECT_EQ(blocks_in_use(id), 0);
    EXPECT_EQ(blocks_in_use(-1), before);
    EXPECT_EQ(task_table[id], nullptr);
    EXPECT_EQ(killtask(id, 0), 0);
  });
}

TEST(Task, TimeoutEndsATaskThatWaitsForever) {
  stack_object_destroyed = false;
  run_as_task([] {
    int id = t_start(0, 0, [](char*) {
      t_timeout(5);
      destroyed_flag guard{&stack_object_destroyed};
      for (;;) t_delay(60000);
    }, "waiter");
    // Before the clock moves this call must spare the task; the shift by 360 then replaces a real
    // wait.
    test_killtime();
    EXPECT_NE(task_table[id], nullptr);
    wallclock_shift(6 * 60);
    test_killtime();
    EXPECT_EQ(task_table[id], nullptr);
    EXPECT_TRUE(stack_object_destroyed);
  });
}

// A forward session ends by its time-out in every job of both protocols:
// a partner that falls silent while we wait for its answer, or in the
// middle of a mail, must not keep the session for ever.
TEST(Task, TimeoutEndsAForwardSessionInEveryJob) {
  for (int job : {job_fwdsend, job_fwdsend_mail, job_fwdrecv_mail, job_fbb_txmails}) {
    run_as_task([job] {
      static int wanted;
      // Assigned apart from the declaration, because a static initialiser would run once and keep
      // the first job.
      wanted = job;
      int id = t_start(tf_session, 0, [](char*) {
        current_session->sendmode = 1;
        current_session->job = wanted;
        t_timeout(5);
        for (;;) t_delay(60000);
      }, "fwd");
      t_delay(10);
      wallclock_shift(6 * 60);
      test_killtime();
      EXPECT_EQ(task_table[id], nullptr) << "job " << job;
      if (task_table[id]) killtask(id, 0);
    });
  }
}

TEST(Task, FullTaskTableRefusesTheStart) {
  run_as_task([] {
    std::vector<int> ids;
    for (;;) {
      int id = t_start(0, 0, [](char*) { for (;;) t_delay(60000); }, "filler");
      if (id < 0) break;
      ids.push_back(id);
    }
    // The task running this loop holds a slot itself, hence one less than the table size.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(task_slots - 1));
    for (int id : ids) killtask(id, 0);
  });
}

TEST(Task, FullBlockTableRefusesTheStart) {
  run_as_task([] {
    std::vector<void*> fill;
    // The free count is read once and counted down, because blocks_in_use(-1) rises with each
    // t_malloc.
    for (int free = block_slots - blocks_in_use(-1); free > 0; free--)
      fill.push_back(t_malloc(8, "*fil"));
    EXPECT_EQ(t_start(0, 0, [](char*) {}, "refused"), -1);
    for (void* p : fill) t_free(p);
    int id = t_start(0, 0, [](char*) {}, "started");   // the table has room again
    EXPECT_GE(id, 0);
    for (int i = 0; i < 5 && task_table[id]; i++) t_delay(0);
  });
}

TEST(Task, ReturningTaskIsRemoved) {
  run_as_task([] {
    int id = t_start(0, 0, [](char*) {}, "short");
    // At most five delays are allowed, so a task that never goes away fails the check instead of
    // hanging the test.
    for (int i = 0; i < 5 && task_table[id]; i++) t_delay(0);
    EXPECT_EQ(task_table[id], nullptr);
  });
}

TEST(Task, ListMarksABusyTaskAndNamesTasks) {
  run_as_task([] {
    int id = t_start(tf_session, 0, [](char*) { for (;;) t_yield(y_always); }, "BUSY");
    captured.clear();
    kernel_hooks.vputf = capture;
    // Options are passed as one bit per letter: 'B' - 'A' is 1, giving the mask 2.
    listprocess(1u << ('B' - 'A'));
    kernel_hooks.vputf = nullptr;
    EXPECT_NE(captured.find("Task "), std::string::npos);
    std::size_t line = captured.find("BUSY");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(captured.find('*', line), std::string::npos);
    killtask(id, 0);
  });
}

TEST(Task, MonitorEndsWhenTheWatchedTaskDies) {
  run_as_task([] {
    int id = t_start(0, 0, [](char*) { t_delay(300); }, "short");
    captured.clear();
    kernel_hooks.vputf = capture;
    EXPECT_EQ(monitor(id, ""), 1);
    kernel_hooks.vputf = nullptr;
    EXPECT_NE(captured.find("monitor: server task died.\n"), std::string::npos);
    // A task cannot watch itself: monitor returns 0 rather than wait for its own end.
    EXPECT_EQ(monitor(t_id(), ""), 0);
  });
}
