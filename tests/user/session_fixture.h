// Test support for the sessions: a fresh home directory per test with the
// parameters of a small mailbox (DB0TST, sysop DL1SYS), message files whose
// texts name their number, the user database, the hooks of the terminal, the
// link and the sessions, a loopback backend, and a remote station that sends
// lines and waits for what the mailbox answers.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include "config/messages.h"
#include "config/parameters.h"
#include "kernel/clock.h"
#include "kernel/files.h"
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
#include "link/with_logind.h"
#include "support/file_text.h"
#include "support/run_tasks.h"
#include "user/login.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/hooks.h"
#include "wiring.h"

// The numbered texts the tests look for; every other text is "_".
inline const std::map<int, std::string>& test_texts() {
  static const std::map<int, std::string> t = {
      {9, "new mail %s %u"},       {62, "Logbook "},           {63, "No entries.\\n"},
      {64, "%d entries.\\n"},      {65, "One entry.\\n"},      {66, "News of %s:\\n"},
      {67, "No news.\\n"},         {68, "Hello %s.\\n"},       {69, "Help %d, lines %d.\\n"},
      {70, "Last login %s.\\n"},   {75, "%s with %s. /Q ends.\\n"}, {76, "%s ended.\\n"},
      {78, "%s: who?\\n"},   {71, "First login.\\n"},    {72, "Please set MYBBS.\\n"},
      {73, "%s is off the air.\\n"}, {79, "Quota %d kB.\\n"}, {80, "Quota used up.\\n"},
      {81, "Unknown command: %s\\n"}, {82, "Try HELP.\\n"},   {83, "Syntax: MYBBS <bbs>\\n"},
      {85, "Syntax: SEND <call>\\n"}, {89, "Invalid date.\\n"}, {90, "Syntax: WALL <text>\\n"},
      {91, ""},                    {112, "No help file.\\n"},  {155, "%s (Y/N)? "},
      {156, "<stopped>\\n"},       {165, "%s is off.\\n"},     {167, "Prove your password first.\\n"},
      {172, "File %s not found.\\n"}};
  return t;
}

class SessionHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_user_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    home_directory = dir_ + "/";
    for (const char* d : {"trace", "temp", "log", "msg", "info", "user", "fwd"}) mkdir(d, 0755);
    write_messages("gb", "English");
    write_messages("dl", "Deutsch");
    write_file("init.vrn",
               "boxaddress DB0TST.#BAY.DEU.EU\nboxheader Test mailbox\nsysopcall DL1SYS\n"
               "disable 0\n" + init_extra());
    m.tracelevel = 0;
    msg_dealloc(1);
    parload();
    m.tracelevel = 0;
    m.defhelp = 0;   // no help texts around the prompt unless a test wants them
    std::snprintf(m.defprompt, sizeof m.defprompt, "%s", "=>");
    usercache_clear();
    userinit();
    wire_kernel_link();
    wire_kernel_user();
    wire_util();
    wire_config();
    wire_link();
    wire_console();
    link_hooks.window = nullptr;   // no console desktop in these tests
    user_hooks = user_hooks_t{};
    link_hooks.free_memory = [] { return 1L << 30; };
    driver_register(&lb);
  }

  void TearDown() override {
    driver_unregister(&lb);
    link_hooks.user_task = nullptr;
    link_hooks.tcp_login = nullptr;
    kernel_hooks.vputf = nullptr;
    user_hooks = user_hooks_t{};
    if (chdir("/tmp") == 0 && std::system(("rm -rf " + dir_).c_str()) != 0) {}
  }

  // extra init.vrn lines of a test fixture
  virtual std::string init_extra() { return ""; }

  static void write_messages(const char* code, const char* description) {
    std::string text = std::string(description) + "\n";
    for (int n = 0; n < msg_text_count; n++) {
      auto it = test_texts().find(n);
      text += "\"" + (it == test_texts().end() ? std::string("_") : it->second) + "\"\n";
    }
    write_file(std::string("msg/messages.") + code, text);
  }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // Inside a task: waits in small steps until pred holds (false after ms).
  static bool wait_for(const std::function<bool()>& pred, int ms = 4000) { return wait_in_task(pred, ms); }

  // Runs body in a session logged in as DL1ABC (via DB0AAA) whose output
  // goes to a file; returns that output.
  std::string in_session(const std::function<void()>& body, int sysop = 0) {
    run_as_task(
        [&] {
          session_t* s = current_session;
          std::snprintf(s->via, sizeof s->via, "%s", "DB0AAA");
          s->sysop = sysop;
          loaduser("DL1ABC", session_user(s), 1);
          std::snprintf(s->call, sizeof s->call, "%s", "DL1ABC");
          s->logintime = wallclock();
          ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
          body();
          putflush();
          s_fclose(s->outfile);
          s->outfile = nullptr;
        },
        tf_session);
    return read_file("temp/out.txt");
  }

  // A user record as a test wants it (inside a task).
  static void seed_user(const char* call, const std::function<void(user_t&)>& change) {
    user_t u;
    ASSERT_TRUE(loaduser(call, &u, 1));
    change(u);
    saveuser(&u);
  }
  static user_t load(const char* call) {
    user_t u{};
    loaduser(call, &u, 0);
    return u;
  }

  // The remote station of one loopback connection.
  struct station {
    loopback_driver& lb;
    int conn;
    std::string got;
    // collects output until it contains text (false after ms)
    bool expect(const std::string& text, int ms = 4000) {
      return wait_for([&] {
        got += lb.remote_take(conn);
        return got.find(text) != std::string::npos;
      }, ms);
    }
    // sends a line and waits for the next prompt after it
    bool command(const std::string& line, const std::string& until = "=>") {
      got.clear();
      lb.remote_send(conn, line + "\r");
      return expect(until);
    }
    // ends the session with BYE (or another command) and waits until the link is gone
    bool leave(const std::string& command = "BYE") {
      lb.remote_send(conn, command + "\r");
      return gone();
    }
    bool gone(int ms = 4000) {
      return wait_for([&] {
        got += lb.remote_take(conn);
        return !lb.exists(conn);
      }, ms);
    }
  };
  station call_in(const char* from, const char* to = "DB0TST-8",
                  const std::vector<std::string>& digis = {}) {
    return station{lb, lb.call_in(from, to, digis), ""};
  }

  loopback_driver lb;
  std::string dir_;
};
