// Cooperative task scheduler: the task table, the wait list, creating and
// ending tasks (each a Boost.Context fiber on a guarded stack filled with 0xAA),
// the waiting operations, time-out supervision and the task monitor.
//
// Switching: the main loop resumes a task; the task switches back inside
// t_delay or t_yield. Ending a task resumes its fiber with task_unwind thrown
// on its stack, so that the objects on it are destroyed; the kernel tables
// then release what is left (files, locks, memory).
#include "kernel/task.h"
#include <sys/mman.h>
#include <unistd.h>
#include <boost/context/fiber.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task_int.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"

#ifdef VARNUMA_SANITIZE
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context;

tcb_t* task_table[task_slots];
int current_id = -1;
tcb_t* current_tcb = nullptr;
session_t* current_session = nullptr;
int kill_request = -1;
start_request_t start_request;
int kernel_position = 0;

namespace {

// A fiber stack that was unmapped keeps AddressSanitizer's marks of its frames;
// a new mapping at the same address must start clean.
void unpoison(void* p, std::size_t n) {
#ifdef VARNUMA_SANITIZE
  __asan_unpoison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Stacks: one mapping per task, a guard page below, the rest filled with 0xAA
// so that the list can report how much of it a task has ever used.
struct task_stack {
  std::size_t size;
  tcb_t* task;
  ctx::stack_context allocate() {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The extra page at the low end becomes the guard, since the stack grows downwards. With
    // 4096-byte pages and a size of 131072 the mapping takes 135168 bytes, and sp starts at its
    // upper end.
    void* p = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mprotect(p, page, PROT_NONE);
    unpoison(static_cast<char*>(p) + page, size);
    // This writes to the whole stack, so its full size is in use from the start: 80 tasks take 10
    // MB.
    std::memset(static_cast<char*>(p) + page, 0xAA, size);
    // The fiber's constructor calls allocate(), so stack_base is set once the fiber exists;
    // stack_bottom() and untouched_stack() rely on it.
    task->stack_base = static_cast<char*>(p) + page;
    ctx::stack_context sc;
    sc.size = size;
    sc.sp = static_cast<char*>(p) + page + size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unpoison(static_cast<char*>(sc.sp) - sc.size, sc.size);
    // sp is the upper end, so the mapping starts size plus one page below it, as laid out by
    // allocate().
    munmap(static_cast<char*>(sc.sp) - sc.size - page, sc.size + page);
  }
};

// task_entry() catches it after the frames above are unwound. A catch (...) in a task function has
// to rethrow it, or the unwinding stops there.
struct task_unwind {};   // thrown on a task's stack to end it

// An entry is empty while its task runs and after the task has ended.
ctx::fiber fibers[task_slots];   // suspended tasks
ctx::fiber back_to_main;          // the main loop's continuation while a task runs
// Kept apart from back_to_main because one task may end another: the killer still needs the main
// loop's continuation afterwards.
ctx::fiber unwind_return;         // whom an ended task returns to
// The newest entry is at index 0, the longest-waiting one at the end. A task enters itself just
// before switching away and is removed before it is resumed, so no id occurs twice and task_slots
// entries suffice.
int wait_list[task_slots];
int wait_count = 0;
int min_untouched = -1;           // fewest untouched stack bytes seen in any task

// AddressSanitizer has to be told about every stack switch.
#ifdef VARNUMA_SANITIZE
const void* resumer_bottom = nullptr;
std::size_t resumer_size = 0;
void* fake_stacks[task_slots + 1];
void start_switch(int from_slot, const void* bottom, std::size_t size) {
  // A null save address tells the sanitizer that the fiber being left is finished, so that its
  // fake stack is freed.
  __sanitizer_start_switch_fiber(from_slot < 0 ? nullptr : &fake_stacks[from_slot], bottom,
                                 size);
}
void finish_switch(int slot) {
  __sanitizer_finish_switch_fiber(slot < 0 ? nullptr : fake_stacks[slot], &resumer_bottom,
                                  &resumer_size);
}
const void* stack_bottom(int id) { return task_table[id]->stack_base; }
#else
void start_switch(int, const void*, std::size_t) {}
void finish_switch(int) {}
const void* stack_bottom(int) { return nullptr; }
const void* resumer_bottom = nullptr;
std::size_t resumer_size = 0;
#endif
constexpr int main_slot = task_slots;   // fake-stack slot of whoever resumes

void wait_insert_front(int id) {
  std::memmove(wait_list + 1, wait_list, sizeof(int) * wait_count);
  wait_list[0] = id;
  wait_count++;
}

bool wait_remove(int id) {
  for (int i = 0; i < wait_count; i++)
    if (wait_list[i] == id) {
      std::memmove(wait_list + i, wait_list + i + 1, sizeof(int) * (wait_count - i - 1));
      wait_count--;
      return true;
    }
  return false;
}

bool key_waiting(const tcb_t* t) { return t->key_head != t->key_tail; }

bool is_ready(const tcb_t* t, uint16_t now) {
  switch (t->state) {
    case ts_slice: return true;
    // The signed 16-bit difference survives the wrap of the tick counter: wake_tick 65534 and now
    // 3 give 5, so the time has passed. This holds for delays up to about 30 minutes (32768
    // ticks); a longer one can look expired at once.
    case ts_delay: return static_cast<int16_t>(now - t->wake_tick) >= 0;
    case ts_kbhit: return key_waiting(t);
    default: return true;   // state 0: reported as "no event"
  }
}

std::size_t untouched_stack(const tcb_t* t) {
  // Counts from the low end, which the stack reaches last, up to the first changed byte. It must
  // not run after the fiber has ended, when the stack is unmapped.
  const unsigned char* p = static_cast<const unsigned char*>(t->stack_base);
  std::size_t n = 0;
  while (n < t->stack_size && p[n] == 0xAA) n++;
  return n;
}

// The first code a new task runs: the rest of the creation, then the task
// function, then t_exit (which waits until the main loop ends the task).
void start_newprocess() {
  tcb_t* t = current_tcb;
  t_setfunc("start_newprocess");
  std::size_t len = std::strlen(start_request.parameter) + 1;
  char* parameter = static_cast<char*>(t_malloc(len, "parm"));
  if (parameter) std::memcpy(parameter, start_request.parameter, len);
  task_function fn = start_request.function;
  start_request.pending = false;   // from here on this task may wait
  t->wake_tick = tick16();
  t->flags = start_request.flags;
  if (start_request.port > 0) {
    t->port = start_request.port;
    t->input_kind = t->output_kind = io_link;
  } else {
    t->port = 0;
    t->input_kind = t->output_kind = io_none;
  }
  t->created = wallclock();
  t->window = nullptr;
  if (!(t->flags & tf_inherit) || !t->session) t->session = nullptr;
  std::snprintf(t->name, sizeof t->name, "%s", parameter ? parameter : "");
  if ((t->flags & tf_window) && kernel_hooks.window_open) {
    t->window = kernel_hooks.window_open(t);
    t->input_kind = t->output_kind = io_window;
  }
  if (t->flags & tf_session) {
    t->session = reinterpret_cast<session_t*>(reinterpret_cast<char*>(t) + sizeof(tcb_t));
    t->session->job = job_idle;
  }
  current_session = t->session;
  fn(parameter ? parameter : const_cast<char*>(""));
  t_exit();
  trace(trace_serious, "start_newprocess", "%d not terminated", t->id);
}

ctx::fiber task_entry(ctx::fiber&& from) {
  back_to_main = std::move(from);
  finish_switch(-1);
  try {
    start_newprocess();
  } catch (task_unwind&) {
    start_switch(-1, resumer_bottom, resumer_size);
    // Returning a fiber from the entry function ends this one and continues the returned one, here
    // the caller of unwind_fiber().
    return std::move(unwind_return);
  }
  start_switch(-1, resumer_bottom, resumer_size);
  return std::move(back_to_main);
}

// Switch from the running task back to the main loop.
void switch_to_main() {
  int id = current_id;
  current_id = -1;
  start_switch(id, resumer_bottom, resumer_size);
  // Returns when the main loop resumes this task, bringing the main loop's new continuation. When
  // the task is being ended, task_unwind comes out of this call instead and back_to_main stays as
  // it is.
  back_to_main = std::move(back_to_main).resume();
  finish_switch(id);
}

// Give up the processor with the given state; returns when resumed.
bool give_up(int state) {
  tcb_t* t = current_tcb;
  // While a task runs, wake_tick holds the start of its slice.
  t->cpu_ticks += static_cast<uint16_t>(tick16() - t->wake_tick);
  t->state = state;
  // Has to precede the switch: a task missing from the list would be neither resumed nor ended.
  wait_insert_front(t->id);
  switch_to_main();
  return true;
}

// End the fiber of a suspended task: its stack unwinds, then it returns to us.
void unwind_fiber(int id) {
  if (!fibers[id]) return;
  int me = current_id < 0 ? main_slot : current_id;
  // finish_switch() overwrites both globals. If the caller is a task, its next switch to the main
  // loop needs the values from before.
  const void* saved_bottom = resumer_bottom;
  std::size_t saved_size = resumer_size;
  start_switch(me, stack_bottom(id), task_table[id]->stack_size);
  // resume_with() runs the lambda on top of the suspended fiber, so the throw seems to come from
  // the resume() in switch_to_main(). The finished fiber hands back an empty one.
  fibers[id] = std::move(fibers[id]).resume_with([id](ctx::fiber&& killer) -> ctx::fiber {
    finish_switch(id);
    unwind_return = std::move(killer);
    throw task_unwind{};
    return {};
  });
  finish_switch(me);
  resumer_bottom = saved_bottom;
  resumer_size = saved_size;
}

}  // namespace

namespace {
long long tick_offset = 0;   // moved forward by tests (ticks_shift)
}  // namespace

void ticks_shift(long long ms) { tick_offset += ms; }

long long tick_ms() {
  static const long long origin = monotonic_ms();
  return monotonic_ms() - origin + tick_offset;
}

// tick16() keeps the low 16 bits, which wrap after 65536 ticks, about 60 minutes.
uint32_t ticks() { return static_cast<uint32_t>(tick_ms() / 55); }

// ---- main-loop side -------------------------------------------------------

namespace {
// Back in the main loop: no task is current.
void leave_task() {
  current_id = -1;
  current_tcb = nullptr;
  current_session = nullptr;
}
}  // namespace

bool create_requested_task() {
  if (!start_request.pending) return false;
  int slot = 0;
  while (slot < task_slots && task_table[slot]) slot++;
  if (slot == task_slots) {
    trace(trace_serious, "maintask", "tasks full");
    if (start_request.result) *start_request.result = -1;
    start_request.pending = false;
    return false;
  }
  bool with_session = start_request.flags & tf_session;
  std::size_t size = sizeof(tcb_t) + (with_session ? sizeof(session_t) : 0);
  // Allocated from the main loop and handed to the new task afterwards: a
  // full block table must refuse the start, not end a task that is not there.
  tcb_t* t = static_cast<tcb_t*>(t_malloc(size, "task"));
  if (t) t_settaskid(t, slot);
  if (!t) {
    if (start_request.result) *start_request.result = -1;
    start_request.pending = false;
    return false;
  }
  tcb_t* starter = start_request.starter >= 0 ? task_table[start_request.starter] : nullptr;
  bool inherit = with_session && (start_request.flags & tf_inherit) && starter && starter->session;
  if (inherit) {
    std::memcpy(t, starter, sizeof(tcb_t));
    std::memcpy(reinterpret_cast<char*>(t) + sizeof(tcb_t), starter->session, sizeof(session_t));
    t->session = reinterpret_cast<session_t*>(reinterpret_cast<char*>(t) + sizeof(tcb_t));
    t->session->convqueue = nullptr;
    t->session->infile = t->session->outfile = nullptr;   // files stay with the starter
    t->port = 0;
    t->input_kind = t->output_kind = io_none;
    t->monitor = nullptr;
    t->io = nullptr;
    t->lockcount = 0;
    t->wake_on_input = false;
    t->ending = false;
  }
  t->id = slot;
  t->stack_size = task_stack_size;
  task_table[slot] = t;
  if (start_request.result) *start_request.result = slot;
  t_mark(slot, 'N');
  fibers[slot] = ctx::fiber(std::allocator_arg, task_stack{task_stack_size, t}, task_entry);
  current_id = slot;
  current_tcb = t;
  current_session = inherit ? t->session : nullptr;
  start_switch(main_slot, stack_bottom(slot), task_stack_size);
  fibers[slot] = std::move(fibers[slot]).resume();
  finish_switch(main_slot);
  note_stall(slot);
  leave_task();
  return true;
}

bool run_next_task() {
  uint16_t now = tick16();
  // Going from the back finds the longest-waiting ready task; one that has just given up its slice
  // is at the front and comes last.
  for (int i = wait_count - 1; i >= 0; i--) {
    int id = wait_list[i];
    tcb_t* t = task_table[id];
    if (!t || !is_ready(t, now)) continue;
    wait_remove(id);
    if (t->state == ts_none) {
      trace(trace_serious, "maintask", "no event");
      return false;
    }
    t_mark(id, 'R');
    // From here on wake_tick means the slice start, so this must follow is_ready(), which reads it
    // as the wake time.
    t->wake_tick = now;
    // Otherwise input could cut short a later plain t_delay().
    t->wake_on_input = false;
    current_id = id;
    current_tcb = t;
    current_session = t->session;
    start_switch(main_slot, stack_bottom(id), t->stack_size);
    fibers[id] = std::move(fibers[id]).resume();
    finish_switch(main_slot);
    note_stall(id);
    leave_task();
    return true;
  }
  return false;
}

// Milliseconds until some waiting task may become ready (-1: only input can
// wake one), for the idle step's poll().
int idle_timeout_ms() {
  if (start_request.pending) return 0;
  uint16_t now = tick16();
  int best = -1;
  for (int i = 0; i < wait_count; i++) {
    const tcb_t* t = task_table[wait_list[i]];
    if (!t) continue;
    int ms;
    if (t->state == ts_delay) {
      int16_t d = static_cast<int16_t>(t->wake_tick - now);
      if (d <= 0) return 0;
      // A wake tick 3 ahead gives 165 ms. Tasks waiting for a key set no limit, as no passing of
      // time makes them ready.
      ms = d * 55;
    } else if (t->state == ts_kbhit) {
      if (key_waiting(t)) return 0;
      continue;
    } else {
      return 0;
    }
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

bool tasks_exist() { return wait_count > 0 || start_request.pending; }

void end_all_tasks() {
  // killtask() takes only waiting tasks, so a calling task would be passed over; from the main
  // loop this reaches the running ones too, since they have all switched away.
  for (int id = task_slots - 1; id >= 0; id--)
    if (task_table[id]) killtask(id, 0);
}

// ---- operations for tasks -------------------------------------------------

int t_start(unsigned flags, int port, task_function fn, const char* parameter) {
  bool in_task = current_id >= 0 && current_tcb && current_tcb->lockcount == 0;
  while (in_task && start_request.pending) t_delay(55);
  if (start_request.pending) return -1;
  int result = -2;
  static char parameter_copy[256];
  std::snprintf(parameter_copy, sizeof parameter_copy, "%s", parameter ? parameter : "");
  start_request = start_request_t{true, flags, port, fn, parameter_copy,
                                  in_task ? &result : nullptr, current_id};
  if (!in_task) return 0;
  while (result == -2) t_yield(y_always);
  return result;
}

bool t_delay(unsigned ms) {
  if (current_id < 0 || current_tcb->lockcount) return false;
  tcb_t* t = current_tcb;
  uint16_t now = tick16();
  t->cpu_ticks += static_cast<uint16_t>(now - t->wake_tick);
  t->delay_ms = ms;
  // The extra tick makes even 0 ms wait for the next tick. 249 ms give 4 + 1 = 5 ticks, which last
  // 220 to 275 ms depending on how far the current tick has run.
  t->wake_tick = static_cast<uint16_t>(now + ms / 55 + 1);
  t->state = ts_delay;
  wait_insert_front(t->id);
  switch_to_main();
  return true;
}

bool t_delay_input(unsigned ms) {
  if (current_id < 0 || current_tcb->lockcount) return false;
  current_tcb->wake_on_input = true;
  return t_delay(ms);
}

void t_input_arrived(int id) {
  if (id < 0 || id >= task_slots || !task_table[id]) return;
  tcb_t* t = task_table[id];
  // Makes is_ready() true at the next pass; the task still waits its turn in the list.
  if (t->state == ts_delay && t->wake_on_input) t->wake_tick = tick16();
}

bool t_yield(int kind) {
  if (current_id < 0 || current_tcb->lockcount) return false;
  tcb_t* t = current_tcb;
  bool in_slice = static_cast<uint16_t>(tick16() - t->wake_tick) < static_cast<unsigned>(m.timeslot);
  if (kind == y_slice && in_slice) return false;
  if (kind == y_key && in_slice && key_waiting(t)) return false;
  return give_up(kind == y_key ? ts_kbhit : ts_slice);
}

void t_lock() {
  // While the count is above 0, t_delay() and t_yield() return false without switching, so no
  // other task gets in between.
  if (current_tcb && current_id >= 0) current_tcb->lockcount++;
}

void t_unlock(int all) {
  if (!current_tcb || current_id < 0) return;
  if (all) {
    current_tcb->lockcount = 0;
  } else if (current_tcb->lockcount == 0) {
    trace(trace_serious, "t_unlock", "no lock %d \"%s\"", current_id, current_tcb->name);
  } else {
    current_tcb->lockcount--;
  }
}

void t_exit() {
  if (current_id < 0 || current_tcb->ending) return;
  // A lock left over would make t_delay() return at once, and the loops below would spin without
  // letting the main loop run.
  current_tcb->lockcount = 0;
  while (kill_request >= 0) t_delay(249);
  // kill_request holds a single id, hence the wait above until it is free. The endless loop is
  // left by task_unwind thrown out of t_delay().
  kill_request = current_id;
  for (;;) t_delay(249);
}

int killtask(int id, int how) {
  if (id < 0 || id >= task_slots) return 0;
  // The running task is not on the list, so it gets 0 for its own id; it ends through t_exit().
  if (!wait_remove(id)) return 0;
  if (task_table[id]) dealloctask(id, how);
  free_deferred();
  return 1;
}

void dealloctask(int id, int how) {
  int saved_id = current_id;
  tcb_t* saved_tcb = current_tcb;
  session_t* saved_session = current_session;
  current_id = -1;
  tcb_t* t = task_table[id];
  if (t) {
    std::snprintf(t->last_function, sizeof t->last_function, "%s", "dealloctask");
    t->lockcount++;
    t->ending = true;
    std::size_t untouched = untouched_stack(t);
    if (min_untouched < 0 || static_cast<int>(untouched) < min_untouched)
      min_untouched = static_cast<int>(untouched);
    current_id = id;
    current_tcb = t;
    current_session = t->session;
    unwind_fiber(id);
    if (t->window && kernel_hooks.window_close) kernel_hooks.window_close(t);
    if (t->port && kernel_hooks.link_disconnect) kernel_hooks.link_disconnect(t->port);
    if (t->session && !(t->flags & tf_inherit) && kernel_hooks.logout)
      kernel_hooks.logout(how == 0 ? 1 : 2);
    if (kernel_hooks.task_io_end) kernel_hooks.task_io_end(t);
    t->port = 0;
    t->state = ts_none;
    s_closeall(id);
    t_allfree(id);
    task_table[id] = nullptr;
    for (tcb_t* other : task_table)
      if (other && other->monitor && monitor_owner(other->monitor) == id) other->monitor = nullptr;
  }
  current_id = saved_id;
  current_tcb = saved_tcb;
  current_session = saved_session;
}

int task_of_port(int port) {
  // port has to be above 0, since 0 would match the first task without a link.
  for (int i = 0; i < task_slots; i++)
    if (task_table[i] && task_table[i]->port == port) return i;
  return -1;
}

int taskport0(int port) {
  int id = task_of_port(port);
  if (id < 0) {
    trace(trace_report, "taskport0", "%d not found", port);
    return 0;
  }
  // With the port cleared, dealloctask() will not disconnect the link when the task ends.
  task_table[id]->port = 0;
  return 1;
}

void killport(int port) {
  int id = task_of_port(port);
  if (id >= 0) killtask(id, 1);
}

int t_id() { return current_id; }

const char* t_name(int id) {
  if (id < 1 || id >= task_slots || !task_table[id]) return "SYSTEM";
  return task_table[id]->name;
}

void t_timeout(unsigned minutes) { t_timeout_seconds(60 * minutes); }

void t_timeout_seconds(unsigned seconds) {
  if (current_id < 0) return;
  std::time_t now = wallclock();
  current_tcb->kill_time = seconds ? now + static_cast<std::time_t>(seconds) : 0;
  current_tcb->warning_time = seconds ? now + static_cast<std::time_t>(seconds) * 5 / 6 : 0;
}

namespace {
void set_text(char* field, std::size_t size, const char* text) {
  if (current_id < 0 || !text) return;
  while (*text == ' ') text++;
  if (!*text) return;
  std::snprintf(field, size, "%s", text);
}
}  // namespace

void t_setcmd(const char* text) {
  if (current_tcb) set_text(current_tcb->command, sizeof current_tcb->command, text);
}

void t_setfunc(const char* text) {
  if (current_tcb) set_text(current_tcb->last_function, sizeof current_tcb->last_function, text);
}

int t_callactive(const char* call, int job, int countmode) {
  // With countmode 0 the first match returns 1, logged in or not; otherwise only logged-in
  // sessions count. The caller's own session is left out, and job 0 matches any job.
  int n = 0;
  for (int i = 0; i < task_slots; i++) {
    tcb_t* t = task_table[i];
    if (!t || i == current_id || !t->session) continue;
    if (std::strcmp(t->session->call, call) != 0) continue;
    if (job && t->session->job != job) continue;
    if (!countmode) return 1;
    if (t->session->loggedin) n++;
  }
  return n;
}

namespace {
// A forward session is supervised in every job of both protocols: each line
// and block from the partner renews its time-out, so only a partner that
// falls silent (while an answer or the rest of a mail is awaited) ends it.
bool supervised_job(const session_t* s) {
  int j = s->job;
  if (s->sendmode) return j >= job_idle && j <= job_send;
  return j == job_idle || j == job_send;
}
}  // namespace

void test_killtime() {
  std::time_t now = wallclock();
  for (int i = 0; i < task_slots; i++) {
    tcb_t* t = task_table[i];
    if (!t || t->state == ts_slice || i == current_id) continue;
    session_t* s = t->session;
    if (s && (s->sysop || !supervised_job(s))) continue;
    if (m.timeoutwarning && s && kernel_hooks.conv_message) {
      if (!t->warned && t->warning_time && now > t->warning_time) {
        kernel_hooks.conv_message(s, "SYSTEM", "*** Timeout warning!\n");
        t->warned = 1;
      } else if (t->warned && t->warning_time > now) {
        t->warned = 0;
      }
    }
    if (t->kill_time && now > t->kill_time) {
      trace(trace_report, "timeout", "%s: \"%s\"", t->name, t->command);
      if (s && kernel_hooks.conv_message) kernel_hooks.conv_message(s, "SYSTEM", "*** TIMEOUT\n");
      t->kill_time = 0;
      t_delay(2409);
      if (task_table[i] == t) killtask(i, 0);
    }
  }
}

bool t_putkey(int id, uint16_t key) {
  if (id < 0 || id >= task_slots || !task_table[id]) return false;
  tcb_t* t = task_table[id];
  // One place stays free to tell full from empty, so the ring holds 31 keys: with head 31 and tail
  // 0, next is 0 and the key is refused.
  int next = (t->key_head + 1) % key_ring_size;
  if (next == t->key_tail) return false;
  t->key_ring[t->key_head] = key;
  t->key_head = next;
  return true;
}

int t_getkey(tcb_t* t) {
  if (!key_waiting(t)) return -1;
  int key = t->key_ring[t->key_tail];
  t->key_tail = (t->key_tail + 1) % key_ring_size;
  return key;
}

int task_min_untouched() { return min_untouched; }
int task_wait_count() { return wait_count; }
const int* task_wait_list() { return wait_list; }
std::size_t task_stack_used(const tcb_t* t) { return t->stack_size - untouched_stack(t); }
