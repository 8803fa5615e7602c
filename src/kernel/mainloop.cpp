// The main loop and the process around it: the main-loop pass, the idle step
// (poll() on the registered descriptors until the next wake tick), the timer
// thread (CPU-load rings, watchdog countdown, longest stall, state dump and
// restart), the health check, shutdown, the level-4 exit and the CPU index.
#include "kernel/service.h"
#include "kernel/mainloop.h"
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/task_int.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Runs the mailbox on two threads. The main thread starts, in each pass of main_loop, one
// requested task or else runs the next one, then refreshes the console, handles a kill request and
// sleeps in poll(), whose results go to the callbacks registered with poll_add. A timer thread
// meanwhile samples activity_letter for the load rings and counts the watchdog down; the two share
// atomics and plain flags. A shutdown request only raises a flag; the loop itself ends on
// stop_flag or when no task is left, and exit_actions then joins the timer.
std::string home_directory;
bool display_25_lines = false, display_mono = false, display_off = false;
volatile bool shutdown_request = false;
bool restart_request = false;
char shutdown_reason[80];
volatile bool stop_flag = false;
char unrecoverable_error[80];
std::atomic<char> activity_letter{'I'};
std::atomic<int> watchdog_countdown{watchdog_normal};
unsigned cpu_index = 0;
std::time_t start_time = 0;
volatile sig_atomic_t signal_shutdown = 0;
// While this is null, restart_program cannot start the program again and only exits.
char** saved_argv = nullptr;

namespace {

struct watched_fd {
  int fd;
  short events;
  poll_callback callback;
  void* context;
};
std::vector<watched_fd> watched;
std::vector<pollfd> pollfds;
long long last_poll_us = 0;

// CPU-load sampler and watchdog state, touched by the timer thread.
std::atomic<int> load_counts[3];
// First index: load class (0 running, 1 screen, 2 idle); second: one of 8 samples, in percent.
unsigned char load_ring[3][8];
std::atomic<int> ring_index{0};
std::atomic<int> samples_taken{0};
// Despite its name this holds the lowest countdown seen while a task ran, so a smaller value is a
// longer stall; -1 means none yet.
std::atomic<int> longest_stall{-1};
std::atomic<int> stall_task{-1};   // found running longest; its command not copied yet
char stall_command[60];
std::atomic<bool> timer_running{false};
std::thread timer_thread;

// Uses plain open() and not s_open, because the timer thread calls it and the file tables belong
// to the tasks. The path is relative to the working directory; if the open fails, the line is
// dropped.
void append_dump_line(const char* text) {
  char stamp[time_text_size];
  trace_stamp(stamp);
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s %6s: %s\r\n", stamp, "SYSTEM", text);
  int fd = open("trace/syslog_r.vrn", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line, static_cast<std::size_t>(n)) < 0) { /* a lost dump line is acceptable */ }
  close(fd);
}

// Written by the timer thread when the watchdog runs out (bit 2).
void state_dump() {
  char line[200];
  int id = current_id;
  int untouched = task_min_untouched();
  std::snprintf(line, sizeof line, "#W %s state=%c tid=%d tjob=%d maxs=%d", "watchdog",
                activity_letter.load(), id, kernel_position,
                untouched < 0 ? 0 : static_cast<int>(task_stack_size - untouched));
  append_dump_line(line);
  std::snprintf(line, sizeof line, "%s", last_trace_line());
  // Marks the copied trace line with W as its second character, like the "#W" lines around it; a
  // shorter text is left alone.
  if (line[0] && line[1]) line[1] = 'W';
  append_dump_line(line);
  tcb_t* t = id >= 0 && id < task_slots ? task_table[id] : nullptr;
  if (t) {
    std::snprintf(line, sizeof line, "#W %s: stk=%d ev=%d dly=%u \"%s\" %s", t->name,
                  static_cast<int>(task_stack_used(t)), t->state, t->delay_ms, t->command,
                  t->last_function);
    append_dump_line(line);
    if (t->session) {
      std::snprintf(line, sizeof line, "#W board=%s userjob=%d", t->session->curboard,
                    t->session->job);
      append_dump_line(line);
    }
  }
}

// execv replaces the whole process, both threads included, so nothing after it runs unless it
// fails. _exit then leaves without running destructors or exit handlers, as the timer thread may
// be the caller while the main thread hangs.
[[noreturn]] void restart_program() {
  if (kernel_hooks.console_restore) kernel_hooks.console_restore();
  if (saved_argv) execv("/proc/self/exe", saved_argv);
  _exit(1);
}

}  // namespace

// One pass of the timer thread for the ticks that have passed since the last
// one (the thread wakes every few ticks: counting them in a batch keeps an
// idle mailbox from waking the processor 18 times a second).
void timer_ticks(int n) {
  char a = activity_letter.load();
  int cls = (a == 'N' || a == 'R') ? 0 : (a == 'M' || a == 'U') ? 1 : 2;
  for (int i = 0; i < n; i++) {
    load_counts[cls]++;
    // The sum is tested after each single tick, so a sample closes at exactly 100 ticks (about 5.5
    // s) and the counts are percentages without any division.
    if (load_counts[0] + load_counts[1] + load_counts[2] >= 100) {
      int r = ring_index.load();
      for (int c = 0; c < 3; c++)
        load_ring[c][r] = static_cast<unsigned char>(load_counts[c].exchange(0));
      ring_index = (r + 1) % 8;
      samples_taken++;
    }
  }
  // The countdown is reloaded before the option bits are tested, so without bit value 2 the
  // watchdog just starts another round. Bit value 4 adds the state dump, but only together with 2.
  int left = watchdog_countdown -= n;
  if (left <= 0) {
    watchdog_countdown = watchdog_normal;
    if (m.watchdog & 2) {
      if (m.watchdog & 4) {
        state_dump();
        std::this_thread::sleep_for(std::chrono::seconds(5));
      }
      restart_program();
    }
  }
  // The running task is read once: the main thread changes it meanwhile,
  // and may end the task, so its command is copied there (note_stall).
  int running = current_id;
  // With no task running (-1), a low countdown is not recorded as a stall.
  if (running >= 0) {
    int stall = longest_stall.load();
    if (stall < 0 || left < stall) {
      longest_stall = left;
      stall_task = running;
    }
  }
}

// The id must be a real task slot, since -1 is the mark for "nothing to copy". The mark is cleared
// before the copy, so a longer stall found meanwhile sets it again for a later call.
void note_stall(int id) {
  if (stall_task.load() != id) return;
  stall_task = -1;
  if (tcb_t* t = task_table[id]) std::snprintf(stall_command, sizeof stall_command, "%s", t->command);
}

namespace {

constexpr int ticks_per_wakeup = 4;

std::mutex timer_mutex;
std::condition_variable timer_wakeup;

void timer_loop() {
  uint32_t last = ticks();
  std::unique_lock<std::mutex> lock(timer_mutex);
  while (timer_running) {
    auto wait = std::chrono::milliseconds(55 * ticks_per_wakeup);
    if (timer_wakeup.wait_for(lock, wait, [] { return !timer_running; })) break;
    uint32_t now = ticks();
    // The unsigned difference stays right when the tick counter wraps, and a late wake-up still
    // counts every tick that passed.
    timer_ticks(static_cast<int>(now - last));
    last = now;
  }
}

void poll_descriptors(int timeout_ms) {
  pollfds.resize(watched.size());
  for (std::size_t i = 0; i < watched.size(); i++)
    pollfds[i] = pollfd{watched[i].fd, watched[i].events, 0};
  int n = poll(pollfds.data(), pollfds.size(), timeout_ms);
  last_poll_us = monotonic_us();
  if (n <= 0) return;
  // callbacks may add or remove descriptors: look each one up again
  std::vector<pollfd> ready;
  for (auto& p : pollfds)
    if (p.revents) ready.push_back(p);
  for (auto& p : ready)
    for (auto& w : watched)
      if (w.fd == p.fd) {
        w.callback(p.fd, p.revents, w.context);
        // Leaving the loop here is required: the callback may have changed the watched list, which
        // makes the loop's iterators invalid. A descriptor removed by an earlier callback finds no
        // entry and is skipped.
        break;
      }
}

// The idle step: sleep in poll() until the earliest wake tick or an event;
// when a task ran, only look for events that are already there, at most
// once per millisecond so that task switching stays cheap.
void idle_step(bool ran) {
  if (ran) {
    if (monotonic_us() - last_poll_us >= 1000) poll_descriptors(0);
    return;
  }
  int timeout = idle_timeout_ms();
  if (timeout > 0) {
    long long ms_into_tick = tick_ms() % 55;
    // The wait is cut to end on a tick boundary: 110 ms asked for at 20 ms into a tick becomes 90.
    // The minimum of 1 keeps a positive wait from turning into 0 or into a negative, endless one.
    timeout = timeout - static_cast<int>(ms_into_tick);
    if (timeout < 1) timeout = 1;
  }
  poll_descriptors(timeout);
}

// Must run outside the timer thread, because it joins that thread. The timer stops first, so the
// watchdog cannot restart the program while the terminal is given back, and the error text is
// printed after the console is restored.
void exit_actions() {
  {
    std::lock_guard<std::mutex> lock(timer_mutex);
    // Changed under the mutex so that the timer thread cannot miss the notification between
    // testing the flag and going to sleep.
    timer_running = false;
  }
  timer_wakeup.notify_all();
  if (timer_thread.joinable()) timer_thread.join();
  if (kernel_hooks.console_restore) kernel_hooks.console_restore();
  if (unrecoverable_error[0])
    std::printf("\a\n>>> unrecoverable error condition:\n    %s\n", unrecoverable_error);
  std::fflush(stdout);
}

}  // namespace

void poll_add(int fd, short events, poll_callback callback, void* context) {
  // Replacing an existing entry keeps one per descriptor, which poll_descriptors relies on: it
  // calls the first match only.
  for (auto& w : watched)
    if (w.fd == fd) {
      w = watched_fd{fd, events, callback, context};
      return;
    }
  watched.push_back(watched_fd{fd, events, callback, context});
}

void poll_events(int fd, short events) {
  for (auto& w : watched)
    if (w.fd == fd) w.events = events;
}

void poll_remove(int fd) {
  for (std::size_t i = 0; i < watched.size(); i++)
    if (watched[i].fd == fd) {
      watched.erase(watched.begin() + static_cast<long>(i));
      return;
    }
}

void start_timer() {
  if (timer_running) return;
  watchdog_countdown = watchdog_normal;
  // Set before the thread starts, since timer_loop ends as soon as it finds the flag false.
  timer_running = true;
  timer_thread = std::thread(timer_loop);
}

int main_loop() {
  std::srand(static_cast<unsigned>(wallclock()));
  start_timer();
  while (!stop_flag && tasks_exist()) {
    // This repeats on every pass once the signal flag is set; request_shutdown ignores the
    // repeats.
    if (signal_shutdown) request_shutdown("signal");
    // The position numbers 1 to 6 tell the state dump which step the loop was in when it hung.
    kernel_position = 1;
    bool ran = create_requested_task();
    if (!ran) {
      kernel_position = 2;
      ran = run_next_task();
    }
    kernel_position = 3;
    if (!display_off && kernel_hooks.console_refresh) kernel_hooks.console_refresh();
    kernel_position = 4;
    if (kernel_hooks.console_keypoll && kernel_hooks.console_keypoll() == 1) {
      // This exit skips end_all_tasks and any restart request.
      exit_actions();
      return 0;
    }
    kernel_position = 5;
    if (kill_request >= 0) {
      int id = kill_request;
      // Cleared before the kill, so a request made while killtask runs is kept for the next pass.
      kill_request = -1;
      killtask(id, 0);
    }
    t_mark(-1, 'D');
    if (!stop_flag) idle_step(ran);
    t_mark(-1, 'I');
  }
  kernel_position = 6;
  end_all_tasks();
  exit_actions();
  if (!restart_request) return 0;
  // systemd sets this variable for its services; there the exit code reports the restart,
  // otherwise the program executes itself again.
  const char* unit = std::getenv("INVOCATION_ID");
  if (unit && *unit) return exit_restart;
  restart_program();
}

void t_mark(int, char letter) { activity_letter = letter; }

void startup_note(const char* format, ...) {
  if (!display_off) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// The first reason wins. The text is stored before the flag is raised, so whoever sees the flag
// finds the reason complete.
void request_shutdown(const char* reason) {
  if (shutdown_request) return;
  std::snprintf(shutdown_reason, sizeof shutdown_reason, "%s", reason);
  shutdown_request = true;
  service_stopping();
}

void stop_mailbox(const char* reason) {
  if (kernel_hooks.conv_shutdown) kernel_hooks.conv_shutdown();
  trace(trace_log, "logind", "stop V1.03 Linux (%s)", reason);
  t_delay(447);
  if (kernel_hooks.link_stop) kernel_hooks.link_stop();
  t_delay(347);
  // Must come last: the main loop ends at its next test of this flag, and the waits above need it
  // running.
  stop_flag = true;
}

void fatal_exit() {
  exit_actions();
  std::_Exit(1);
}

void health_check() {
  static unsigned passes = 0;
  if (++passes % 52 != 0) return;
  if (m.usvsense) {
    struct stat st;
    // The file name is appended without a separator, so home_directory has to end in a slash.
    if (stat((home_directory + "usvfail").c_str(), &st) == 0) {
      trace(trace_serious, "desktop", "USV failure detected");
      request_shutdown("usv failure");
    }
  }
}

void measure_cpu_index() {
  uint32_t start = ticks();
  // Waits for a tick edge so that the count below covers one whole tick.
  while (ticks() == start) {}
  uint32_t first = ticks();
  unsigned count = 0;
  while (ticks() == first) {
    for (volatile int i = 0; i < 1200;) i = i + 1;
    count++;
  }
  // Accepted only if exactly one tick passed, as a longer interruption would falsify the count;
  // the best of several calls is kept.
  if (ticks() == first + 1 && count > cpu_index) cpu_index = count;
}

const char* cpu_type_name() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return "unknown";
  // Bits 8 to 11 are the base family: 0x306A9 gives 6, "80686". The extended family is not read,
  // so family 15 is "unknown".
  switch ((a >> 8) & 15) {
    case 4: return "80486";
    case 5: return "80586";
    case 6: return "80686";
    case 7: return "80786";
    default: return "unknown";
  }
#else
  return "unknown";
#endif
}

void cpu_line() {
  if (!cpu_index) kputf("CPU: ??");
  else kputf("CPU: %s  Index: %u", cpu_type_name(), cpu_index);
}

int cpu_load_percent() {
  // ring_index is the next slot to write, so the newest is one before it: 3 gives 2, and 0 gives
  // 7.
  int newest = (ring_index.load() + 7) % 8;
  return load_ring[0][newest] + load_ring[1][newest];
}

void cpu_load_report() {
  static const char* rows[3] = {"Running:", "Screen: ", "Idle:   "};
  kputf("CPU load in 5sec-intervals:\n");
  kputf("Sample:  now -5s -10s -15s -20s -25s -30s -35s\n");
  int newest = (ring_index.load() + 7) % 8;
  for (int r = 0; r < 3; r++) {
    kputf("%s ", rows[r]);
    // Steps back through the ring: with newest 2, column 3 reads slot 7.
    for (int i = 0; i < 8; i++) kputf("%3d ", load_ring[r][(newest - i + 8) % 8]);
    kputf("%%\n");
  }
  int stall = longest_stall.load();
  kputf("Max. tics: %u at \"%s\"\n",
        stall < 0 ? 0u : static_cast<unsigned>(watchdog_normal - stall), stall_command);
}

// Returns kilobytes as digits, or "0" when the file or its MemAvailable line cannot be read.
std::string free_memory_text() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  unsigned long kb = 0;
  if (f) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %lu kB", &kb) == 1) break;
    std::fclose(f);
  }
  return std::to_string(kb);
}
