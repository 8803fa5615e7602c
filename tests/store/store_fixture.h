// Test support for store/: every test runs in a fresh home directory with
// "trace", "temp", the info path "info" and the user path "user"; the
// mailbox parameters the store reads; helpers to run code as a task with a
// session, to capture what it prints, and to write mail files and index
// records as the store itself leaves them.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/hooks.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/convert.h"
#include "store/hooks.h"
#include "store/mail_maker.h"
#include "store/rewrite.h"
#include "support/file_text.h"
#include "support/run_tasks.h"
#include "util/codes.h"
#include "util/mailname.h"

class StoreHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char* d : {"trace", "temp", "info", "user", "msg"}) mkdir(d, 0755);
    std::string texts = "English\n";
    for (int i = 0; i < 190; i++) texts += i == 35 ? "\"No board %s.\\n\"\n" : "\"T" + std::to_string(i) + "\"\n";
    write_file("msg/messages.gb", texts);
    m = mailbox_params{};
    m.tracelevel = 0;
    std::strcpy(m.infopath, "info");
    std::strcpy(m.userpath, "user");
    std::strcpy(m.boxcall, "DB0TST");
    std::strcpy(m.boxaddress, "DB0TST.#BAY.DEU.EU");
    m.infolife = 30;
    m.userlife = 60;
    m.fwdtimeout = m.usrtimeout = 20;
    store_hooks = store_hooks_t{};
    link_hooks.text = ms;   // the terminal's own texts (the Y/N question)
    rewrite_probe = nullptr;
    treelen = 0;
    cvtload();
  }

  void TearDown() override {
    // the language table is global: leave it empty for the next test
    unlink("msg/messages.gb");
    msg_dealloc(1);
    rewrite_probe = nullptr;
    store_hooks = store_hooks_t{};
    if (chdir("/tmp") == 0) std::system(("rm -rf " + dir_).c_str());
  }

  // Runs body as a task with a session acting for DL1ABC (send mode 1, a
  // forwarding session, unless the body changes it).
  static void in_task(const std::function<void()>& body) {
    run_as_task(
        [&] {
          std::strcpy(current_session->call, "DL1ABC");
          std::strcpy(current_session->via, "Console");
          current_session->sendmode = 1;
          body();
        },
        tf_session);
  }

  // What fn prints through the terminal layer (called inside a task).
  static std::string output_of(const std::function<void()>& fn) {
    session_t* s = current_session;
    if (!redirect_output("temp/putf.txt", "sw")) return "<no redirect>";
    fn();
    s_fclose(s->outfile);
    s->outfile = nullptr;
    current_tcb->output_kind = s->savedout;
    return read_file("temp/putf.txt");
  }

  std::string dir_;
};
