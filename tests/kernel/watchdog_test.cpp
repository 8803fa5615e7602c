// The software watchdog: a task that never gives up the processor makes the
// countdown run out; with bits 2 and 4 the state dump is written and the
// program (never the computer) is started again; with 0 nothing happens.
// The load report names the command of the task that ran longest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "support/file_text.h"
#include "support/run_tasks.h"

namespace {
// Runs a never-yielding task in a child process; returns the child's exit code.
int hang_in_child(unsigned bits, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    mkdir("trace", 0755);
    static char self[] = "test_kernel";
    static char filter[] = "--gtest_filter=NoSuchTest";
    static char* restart_argv[] = {self, filter, nullptr};
    saved_argv = restart_argv;
    m.watchdog = bits;
    run_as_task([] {
      t_setcmd("spinning");
      watchdog_countdown = 3;
      for (long long i = 0; i < 3000000000LL; i++) asm volatile("");
    });
    _exit(7);   // the countdown had no effect
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(Watchdog, DumpAndRestartOrNothing) {
  char tmpl[] = "/tmp/varnuma-wd-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // bits 2 and 4: the dump, then the program restarts (here: the test program
  // again, running no test, which ends with 0)
  EXPECT_EQ(hang_in_child(6, dir), 0);
  std::string dump = read_file(dir + "/trace/syslog_r.vrn");
  EXPECT_NE(dump.find("#W watchdog state="), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"spinning\""), std::string::npos) << dump;
  // watchdog 0: the spin runs to its end
  std::string quiet = dir + "/quiet";
  mkdir(quiet.c_str(), 0755);
  EXPECT_EQ(hang_in_child(0, quiet), 7);
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(Watchdog, LoadReportNamesTheTaskThatRanLongest) {
  static std::string shown;
  shown.clear();
  m.watchdog = 0;
  run_as_task([] {
    t_setcmd("long probe");
    watchdog_countdown = 50;   // lower than any earlier record of this process
    // longer than one batch of the timer thread, without giving up the processor
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
         std::chrono::steady_clock::now() < end;) {}
    t_yield(y_always);   // the main loop takes note of the command here
    kernel_hooks.vputf = [](const char* format, va_list args) {
      char line[256];
      std::vsnprintf(line, sizeof line, format, args);
      shown += line;
    };
    cpu_load_report();
    kernel_hooks.vputf = nullptr;
    watchdog_countdown = watchdog_normal;
  });
  EXPECT_NE(shown.find("at \"long probe\""), std::string::npos) << shown;
}

// Each 100 ticks make one sample: running ('N', 'R'), screen ('M', 'U') or
// idle ('D', 'I') by the activity letter at the tick; %a is running + screen.
TEST(Watchdog, LoadSamplesCountTicksByTheActivityLetter) {
  struct {
    char letter;
    int at_least, at_most;
  } cases[] = {{'R', 90, 100}, {'U', 90, 100}, {'M', 90, 100}, {'I', 0, 10}, {'N', 90, 100}, {'D', 0, 10}};
  for (const auto& c : cases) {
    t_mark(-1, c.letter);
    timer_ticks(100);
    EXPECT_GE(cpu_load_percent(), c.at_least) << c.letter;
    EXPECT_LE(cpu_load_percent(), c.at_most) << c.letter;
  }
  watchdog_countdown = watchdog_normal;
}
