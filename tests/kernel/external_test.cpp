// External commands with captured output: the output reaches the task only
// when the command succeeds; the temporary files are removed afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "support/run_tasks.h"

namespace {
std::string sent;
void collect(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  sent += s.str();
}
}  // namespace

TEST(External, CapturedOutputOnlyOnSuccess) {
  mkdir("temp", 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  home_directory = std::string(cwd) + "/";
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
