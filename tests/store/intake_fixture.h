// Test support for mail intake and storing: a home with the boards SAT,
// SAT/AMSAT, SAT/AMSNEWS, GERMAN and X, the real BID database, a small user
// database behind the store's hooks, and send() that runs one SEND line in
// a session whose input is the given text, returning what it printed.
#pragma once
#include <unistd.h>
#include <vector>
#include "forward/bid.h"
#include "forward/crc16.h"
#include "kernel/clock.h"
#include "store/commit.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/storing.h"
#include "store/store_fixture.h"

class SendHome : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    // a fresh 4-second slot: the names of a test's mails do not wait for
    // the next slot because earlier tests used up this one
    wallclock_shift(4);
    write_file("bulletin.vrn", "sat        30   0\n amsat     30  20\n amsnews   30   0\n"
                               "german     30   0\nx          30   0\n");
    std::strcpy(m.sysopcall, "DL9SYS");
    m.maxbids = 100000;
    intake_hooks = intake_hooks_t{};
    wire_hooks();
    in_task([] {
      readtree("info");
      bidinit();
    });
  }
  void TearDown() override {
    intake_hooks = intake_hooks_t{};
    storing_probe = nullptr;
    commit_probe = nullptr;
    StoreHome::TearDown();
  }

  // The real BID database and CRC; users DL1ABC (Hans), DL1XYZ (Karl) and
  // DL1NEW, at home here; DL2NEW is known without a home mailbox.
  static void wire_hooks() {
    store_hooks.bidlookup = bidlookup;
    store_hooks.bidrein = bidrein;
    store_hooks.bidnewfilename = bidnewfilename;
    store_hooks.newbid = newbid;
    store_hooks.bidflush = bidflush;
    store_hooks.rline = [](char* buffer, std::size_t size) {
      std::snprintf(buffer, size, "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n");
    };
    store_hooks.crcfile = [](const char* name, long offset, uint16_t* crc) {
      crc16s c;
      int rc = crcfile(c, name, offset);
      *crc = c.value();
      return rc;
    };
    store_hooks.user_fields = [](const char* call, user_view* u) {
      struct user {
        const char *call, *name, *mybbs;
      };
      static const user users[] = {{"DL1ABC", "Hans", "DB0TST"}, {"DL1XYZ", "Karl", "DB0TST"},
                                     {"DL1NEW", "Neu", "DB0TST"}, {"DL2NEW", "", ""}};
      *u = user_view{};
      if (!call) return 0;   // no session user here
      for (const user& k : users)
        if (std::strcmp(call, k.call) == 0) {
          std::strcpy(u->name, k.name);
          std::strcpy(u->mybbs, k.mybbs);
          return 1;
        }
      return 0;
    };
    intake_hooks.bidtmpbusy = bidtmpbusy;
    intake_hooks.bidtmpput = bidtmpput;
    intake_hooks.bidtmpclear = bidtmpclear;
  }

  struct sent {
    int rc;
    std::string out;
  };

  // What fn prints; also when reading past the end of an input file ended
  // the output redirection early.
  static std::string printed(const std::function<void()>& fn) {
    session_t* s = current_session;
    if (!redirect_output("temp/out.txt", "sw")) return "<no redirect>";
    fn();
    if (s->outfile) {
      s_fclose(s->outfile);
      s->outfile = nullptr;
      current_tcb->output_kind = s->savedout;
    }
    return read_file("temp/out.txt");
  }

  // Runs one SEND command line inside a task as the command interpreter
  // does: the command word gives the mail type, mbsend gets the rest. The
  // session is DL1ABC typing (send mode 0) unless setup changes it; input
  // is the session's input.
  static sent send(const std::string& line, const std::string& input,
                   const std::function<void()>& setup = {}) {
    std::size_t blank = line.find(' ');
    std::string command = line.substr(0, blank);
    std::string arguments = blank == std::string::npos ? "" : line.substr(blank + 1);
    char type = command.size() > 1 ? command[1] : '?';
    sent r{0, ""};
    in_task([&] {
      session_t* s = current_session;
      s->sendmode = 0;
      s->mail.flags[fl_type] = type;
      if (setup) setup();
      write_file("temp/in.txt", input);
      ASSERT_TRUE(redirect_input("temp/in.txt"));
      r.out = printed([&] { r.rc = mbsend(arguments.c_str(), 1); });
      if (s->infile) {
        s_fclose(s->infile);
        s->infile = nullptr;
      }
    });
    return r;
  }
  static void forwarding() { current_session->sendmode = 1; }

  // The records of an index file.
  static std::vector<index_record> records(const std::string& list) {
    std::string data = read_file(list);
    std::vector<index_record> out;
    for (std::size_t i = 0; i + sizeof(index_record) <= data.size(); i += sizeof(index_record)) {
      index_record r;
      std::memcpy(&r, data.data() + i, sizeof r);
      out.push_back(r);
    }
    return out;
  }
  static std::string field(const char* p, std::size_t n) {
    std::string f(p, n);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  }
  static std::string name_of(const index_record& r) {
    std::string n(r.name, 7);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  }
  // The mail file of record i of directory dir, and its text after the
  // header lines (after the first empty line, or for forwarded mail after
  // this mailbox's R: line).
  static std::string mail_of(const std::string& dir, std::size_t i = 0) {
    auto r = records(dir + "/list.vrn");
    return i < r.size() ? read_file(dir + "/" + name_of(r[i])) : "";
  }
  static std::string text_of(const std::string& mail) {
    std::size_t at = mail.find("\n\n");
    if (at != std::string::npos) return mail.substr(at + 2);
    at = mail.find("R:240514/1000z @:DB0TST.#BAY.DEU.EU\n");
    return at == std::string::npos ? "" : mail.substr(at + 36);
  }
  static bool known_bid(const char* bid) {
    bool known = false;
    in_task([&] {
      char b[bid_max + 1];
      std::snprintf(b, sizeof b, "%s", bid);
      known = bidlookup(b) != nullptr;
    });
    return known;
  }
};
