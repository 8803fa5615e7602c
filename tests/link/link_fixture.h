// Test support for link/: a fresh home directory per test, the terminal and
// link hooks, a loopback backend, a scripted console window (output captured,
// input lines and keys from the test), a stub text table, the mailbox's
// callsigns, and helpers to run the link daemon and to wait inside a task.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/loopback.h"
#include "link/terminal.h"
#include "link/window_device.h"
#include "link/with_logind.h"
#include "support/file_text.h"
#include "support/run_tasks.h"
#include "wiring.h"

// The scripted console window: what the task writes, the lines it will read.
struct script_window {
  static std::string& output() {
    static std::string s;
    return s;
  }
  static std::deque<std::string>& lines() {
    static std::deque<std::string> l;
    return l;
  }
  static int& flushes() {
    static int n = 0;
    return n;
  }
  static window_t* handle() {
    static char dummy;
    return reinterpret_cast<window_t*>(&dummy);
  }
  static const window_device* device() {
    static const window_device d{
        [](window_t*, int c) { output().push_back(static_cast<char>(c)); },
        [](window_t*, char* buffer, int max) {
          std::string l;
          if (!lines().empty()) {
            l = lines().front();
            lines().pop_front();
          }
          l = l.substr(0, static_cast<std::size_t>(max));
          std::snprintf(buffer, static_cast<std::size_t>(max) + 1, "%s", l.c_str());
          return static_cast<int>(l.size());
        },
        [](window_t*) { flushes()++; },
        nullptr, nullptr, nullptr};   // no console socket
    return &d;
  }
  // makes the current task's terminal this window
  static void attach() {
    current_tcb->window = handle();
    current_tcb->input_kind = current_tcb->output_kind = io_window;
  }
};

class LinkHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_link_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char* d : {"trace", "temp"}) mkdir(d, 0755);
    wire_kernel_link();
    link_hooks.window = script_window::device();
    script_window::output().clear();
    script_window::lines().clear();
    script_window::flushes() = 0;
    link_hooks.text = stub_text;
    link_hooks.pagelength = nullptr;
    link_hooks.paclen = nullptr;
    link_hooks.free_memory = [] { return 1L << 30; };
    m = mailbox_params{};
    m.tracelevel = 0;
    std::snprintf(m.boxcall, sizeof m.boxcall, "DB0TST");
    std::snprintf(m.mycall[0], sizeof m.mycall[0], "DB0TST-8");
    std::snprintf(m.mycall[1], sizeof m.mycall[1], "DB0TST-7");
    m.mycall_count = 2;
    driver_register(&lb);
  }

  void TearDown() override {
    driver_unregister(&lb);
    link_hooks.user_task = nullptr;
    link_hooks.tcp_login = nullptr;
    kernel_hooks.window_open = nullptr;
    kernel_hooks.vputf = nullptr;
    if (chdir("/tmp") == 0 && std::system(("rm -rf " + dir_).c_str()) != 0) {}
  }

  loopback_driver lb;

 public:
  static const char* stub_text(msg_text n) {
    switch (n) {
      case text_yes_no: return "%s (J/N)? ";
      case text_output_stopped: return "<stopped>\n";
      default: return "_";
    }
  }

  // Inside a task: waits in small steps until pred holds (false after ms).
  static bool wait_for(const std::function<bool()>& pred, int ms = 3000) { return wait_in_task(pred, ms); }

 private:
  std::string dir_;
};
