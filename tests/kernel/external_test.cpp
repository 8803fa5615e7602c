// External commands with captured output: the output reaches the task only
// when the command succeeds; the temporary files are removed afterwards. A
// task killed while its command runs leaves no child, pseudo terminal or file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "support/temp_dir.h"

namespace {
std::string sent;
void collect(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  sent += s.str();
}

int entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A process that has ended but waits for its parent to collect it counts as ended.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return stat >> pid_text >> name >> state && state != "Z";
}

pid_t pid_in(const char* path) {
  std::ifstream in(path);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// Each test in a directory of its own: tests run side by side count the
// files of their own "temp".
class External : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    mkdir("temp", 0755);
    home_directory = std::filesystem::current_path().string() + "/";
  }
};
}  // namespace

TEST_F(External, CapturedOutputOnlyOnSuccess) {
  kernel_hooks.send_text_file = collect;
  struct {
    const char* command;
    int rc;
    const char* output;
  } cases[] = {
      {"echo hello; echo oops >&2", 0, "hello\noops\n"},
      {"echo hidden; exit 3", 3, ""},
      {"", 0, ""},
  };
  for (auto& c : cases) {
    sent.clear();
    int rc = -1;
    run_as_task([&] { rc = runexternal(c.command, 2); });
    EXPECT_EQ(rc, c.rc) << c.command;
    EXPECT_EQ(sent, c.output) << c.command;
  }
  kernel_hooks.send_text_file = nullptr;
}

TEST_F(External, KilledTaskLeavesNoChildTerminalOrFile) {
  for (int kind : {2, 1}) {   // captured; bridged on a pseudo terminal (no window)
    unlink("pid.txt");
    int fds = entries("/proc/self/fd");
    int temp = entries("temp");
    run_as_task([kind] {
      static int kind_of_run;
      kind_of_run = kind;
      int id = t_start(0, 0, [](char*) {
        runexternal("sleep 30 & echo $! > pid.txt; wait", kind_of_run);
      }, "external");
      ASSERT_TRUE(wait_in_task([] { return pid_in("pid.txt") > 0; }, 5000));
      killtask(id, 0);
    });
    pid_t grandchild = pid_in("pid.txt");
    ASSERT_GT(grandchild, 0) << kind;
    bool gone = false;
    for (int i = 0; i < 50 && !gone; i++, usleep(20000)) gone = !running(grandchild);
    EXPECT_TRUE(gone) << kind;   // what the command started is ended too
    EXPECT_EQ(entries("/proc/self/fd"), fds) << kind;
    EXPECT_EQ(entries("temp"), temp) << kind;
  }
}
