// Test support for the forward tables, queues, routing and address
// database: a store home (store/store_fixture.h) with "fwd", a fwd.vrn
// loaded from text, boards SAT and ALL, and a session whose current mail
// is a stored mail file.
#pragma once
#include <sys/stat.h>
#include <string>
#include "forward/fwdconfig.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "store/boards.h"
#include "store/commit.h"
#include "store/header.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/store_fixture.h"

inline bool file_exists(const std::string& path) { return exists(path); }
inline void append_file(const std::string& name, const std::string& text) {
  write_file(name, read_file(name) + text);
}

class ForwardHome : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    mkdir("fwd", 0755);
    write_file("bulletin.vrn", "sat 30 5\nall 30 5\n");
    in_task([] { readtree("info"); });
    forward_hooks = forward_hooks_t{};
    queue_probe = nullptr;
  }
  void TearDown() override {
    forward_hooks = forward_hooks_t{};
    queue_probe = nullptr;
    StoreHome::TearDown();
  }

  // Writes fwd.vrn and loads it; returns what initfwdlist told the user.
  static std::string load_fwd(const std::string& text) {
    write_file("fwd.vrn", text);
    std::string told;
    in_task([&] { told = output_of(initfwdlist); });
    return told;
  }

  // Inside a task: makes a mail file in board (a board leaf or a user
  // callsign) the session's current mail, with its forward line, and
  // returns its "board/file" path.
  static std::string current_mail(const std::string& board, std::time_t t, long size,
                                  const std::string& fwdline = "", char type = 'B') {
    session_t* s = current_session;
    mail_spec spec;
    spec.type = type;
    spec.fwdline = fwdline;
    spec.to = board;
    lookupboard(board.c_str(), 1);
    put_mail(s->boarddir, t, spec);
    board_paths();
    mail_paths(newmailname(t));
    mailheader_t& h = s->mail;
    h = mailheader_t{};
    std::snprintf(h.to, sizeof h.to, "%s", board.c_str());
    std::snprintf(h.from, sizeof h.from, "DL1ABC");
    std::snprintf(h.fwdlist, sizeof h.fwdlist, "%s", fwdline.c_str());
    std::memset(h.flags, '!', mail_flag_count);
    h.flags[fl_type] = type;
    h.size = size;
    return board + "/" + s->mailname;
  }

  // The entries getfwdlistentry gives for a partner's queue kind.
  static std::vector<std::string> entries(const char* call, char kind) {
    char buf[4096];
    int n = getfwdlistentry(call, kind, 50, buf, sizeof buf);
    std::vector<std::string> out;
    for (std::size_t off = 0; n-- > 0; off += std::strlen(buf + off) + 1) out.emplace_back(buf + off);
    return out;
  }
};
