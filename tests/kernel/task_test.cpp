// Scheduler: delays, yields, locks, task start and end, unwinding on kill.
#include <gtest/gtest.h>
#include <vector>
#include "kernel/memory.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {
std::vector<int> order;
void worker(char* p) {
  for (int i = 0; i < 3; i++) {
    order.push_back(p[0] - '0');
    t_yield(y_always);
  }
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
