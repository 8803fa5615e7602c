// The software watchdog: a task that never gives up the processor makes the
// countdown run out; with bits 2 and 4 the state dump is written and the
// program (never the computer) is started again; with 0 nothing happens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include "support/file_text.h"
#include "kernel/mainloop.h"
#include "support/file_text.h"
#include "kernel/task.h"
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
    watchdog = bits;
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
