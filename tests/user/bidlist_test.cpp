// The BIDLIST command through the command interpreter: the full list with
// its chain column and the options K and C, -F with a real mail, -H (also
// over a cyclic chain), -I, and -S, which only a sysop may use.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include "forward/bid.h"
#include "session_fixture.h"
#include "store/boards.h"
#include "store/mail_maker.h"
#include "user/cmdmode.h"

namespace {

// Runs BIDLIST lines through cmdmode in a session and compares the output with a BID table of two
// known records. SetUp stores one mail, searches for a second BID with the same hash and enters
// both inside a task, the mail's BID first, so that record 2 links back to record 1. The expected
// texts depend on these numbers and this order. run() also checks that cmdmode returns 0, then
// hands back what the session printed.
class Bidlist : public SessionHome {
 protected:
  std::string name;      // the mail of ABC123 in board TEST
  std::string file;      // its file field
  std::string twin;      // a BID in the same hash chain as ABC123, stored after it

  void SetUp() override {
    SessionHome::SetUp();
    mail_spec spec;
    spec.to = "TEST";
    spec.bid = "ABC123";
    name = put_mail("info/test", t0, spec);
    file = "TEST/" + name;
    std::transform(file.begin(), file.end(), file.begin(), ::toupper);
    char probe[13];
    // Tries C00000, C00001 and so on until the hash equals that of ABC123; only a match ends the
    // loop. Up to C99999 a candidate is six characters long like ABC123, which the fixed blanks in
    // the expected lines rely on.
    for (int i = 0;; i++) {
      std::snprintf(probe, sizeof probe, "C%05d", i);
      if (bidhash(probe) == bidhash("ABC123")) break;
    }
    twin = probe;
    run_as_task([this] {
      treelen = 0;
      readtree(m.infopath);
      bidinit();
      store("ABC123", file);
      store(twin, "DL1ABC/H5ZZZZZ");
    });
  }
  void TearDown() override {
    treelen = 0;
    SessionHome::TearDown();
  }
  static void store(const std::string& bid, const std::string& where) {
    char b[16];
    std::snprintf(b, sizeof b, "%s", bid.c_str());
    bidrein(b, where.c_str());
  }
  // Pads on the left to 17 columns: DL1ABC/H5ZZZZZ has 14 characters and gets 3 blanks. The text
  // must not be longer than 17, or the unsigned subtraction wraps and the string constructor
  // throws.
  static std::string right17(const std::string& s) { return std::string(17 - s.size(), ' ') + s; }
  std::string run(const std::string& line, int sysop = 0) {
    return in_session([&] { EXPECT_EQ(cmdmode(line.c_str(), 1), 0) << line; }, sysop);
  }
};

TEST_F(Bidlist, FullListWithChainsAndItsOptions) {
  std::string first = "1     " + right17(file) + ":ABC123      \n";
  // The chain column shows the record linked to, its BID and that record's own link, where 0 ends
  // the chain. Record 1 has no link and so no such column, which is why -K leaves it out.
  std::string second = "2     " + right17("DL1ABC/H5ZZZZZ") + ":" + twin + "      " + " --> 1 (ABC123) 0\n";
  struct {
    const char* line;
    std::string shown;
  } cases[] = {
      {"BIDLIST", "Filesize=3 lastbid=0\n" + first + second + "2 entries.\n"},
      {"BIDLIST -K", "Filesize=3 lastbid=0\n" + second + "1 entries.\n"},
      {"BIDLIST -C", "Filesize=3 lastbid=0\n2 entries.\n"},
      {"BIDLIST test", "Filesize=3 lastbid=0\n" + first + "1 entries.\n"},
      {"BIDLIST -CK h5z", "Filesize=3 lastbid=0\n1 entries.\n"},
  };
  for (auto& c : cases) EXPECT_EQ(run(c.line), "\n" + c.shown) << c.line;
}

TEST_F(Bidlist, FindHashChainAndIncoming) {
  std::string out = run("BIDLIST -F abc123");
  EXPECT_EQ(out, "\nABC123 -> " + file + " -> info/test/" + name + "\n" +
                     "Found: B DL1ABC > TEST     @ WW\n")
      << out;
  EXPECT_EQ(run("BIDLIST -F NOSUCH"), "\nNo entries.\n");

  char hash[8];
  std::snprintf(hash, sizeof hash, "%04X", bidhash("ABC123"));
  EXPECT_EQ(run("BIDLIST -H ABC123"),
            std::string("\nHashcode=") + hash + "\n" + "2     " + right17("DL1ABC/H5ZZZZZ") + ":" +
                twin + "       --> 1\n" + "1     " + right17(file) + ":ABC123       --> 0\n");

  out = in_session([] {
    session_t* s = current_session;
    // Slots 0 and 3 are filled with a gap between them, so the listing has to go past empty slots.
    // ABC1 matches at the start of one BID and inside the other.
    std::snprintf(s->rxbid[0], sizeof s->rxbid[0], "ABC123");
    std::snprintf(s->rxbid[3], sizeof s->rxbid[3], "XABC12");
    std::snprintf(s->mail.from, sizeof s->mail.from, "DL1ABC");
    std::snprintf(s->mail.to, sizeof s->mail.to, "TEST");
    std::snprintf(s->mail.at, sizeof s->mail.at, "WW");
    s->mail.flags[0] = 'B';
    cmdmode("BIDLIST -I ABC1", 1);
    // ABC123 is now both in the table and in a receive slot, so -H is expected to mention the
    // buffer too.
    cmdmode("BIDLIST -H ABC123", 1);
    cmdmode("BIDLIST -I ZZZ", 1);
  });
  EXPECT_TRUE(contains(out, "\nIncoming BIDs:\n\nDL1ABC: $ABC123       (B DL1ABC > TEST     @ WW)\n"
                            "        $XABC12      \n"))
      << out;
  EXPECT_TRUE(contains(out, "BID in TMP buffer.\n")) << out;
  EXPECT_EQ(out.substr(out.rfind("Incoming")), "Incoming BIDs:\n") << out;   // nothing matches ZZZ
}

TEST_F(Bidlist, CyclicChainIsShownBounded) {
  {
    // record 2 links to itself
    std::fstream f("bids2.vrn", std::ios::in | std::ios::out | std::ios::binary);
    // A record takes 34 bytes and its link starts at byte 30, so record 2 has its link at byte 98.
    // Opening for both input and output keeps the rest of the file.
    f.seekp(2 * 34 + 30);
    const char self[4] = {2, 0, 0, 0};
    f.write(self, 4);
  }
  std::string out = run("BIDLIST -H ABC123");
  // The leading newline and the hash line come first; the other 101 lines show that the walk stops
  // although the link never becomes 0.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 1 + 101) << out;
}

TEST_F(Bidlist, StoringByHandNeedsASysop) {
  struct {
    int sysop;
    const char* shown;
    bool known;
    unsigned long stored;
  } cases[] = {{0, "\nSysop only.\n", false, 0},   // a user changes nothing
               {1, "\n", true, 1},                 // the sysop stores it, quietly
               {1, "\n", true, 0}};                // a known BID is not stored twice
  // The cases share one table and must run in this order: the refused store leaves the BID
  // unknown, the second case adds it, and the third finds it there and adds nothing.
  for (auto& c : cases) {
    unsigned long before = 0, after = 0;
    std::string out = in_session([&] {
      before = bidcount();
      EXPECT_EQ(cmdmode("BIDLIST -S newbid1", 1), 0);
      after = bidcount();
      char b[] = "NEWBID1";
      const char* where = bidlookup(b);
      EXPECT_EQ(where != nullptr, c.known) << c.sysop;
      if (where) {
        EXPECT_STREQ(where, "DUMMY");
      }
    }, c.sysop);
    EXPECT_EQ(out, c.shown) << c.sysop;
    EXPECT_EQ(after - before, c.stored) << c.sysop;
  }
}

}  // namespace
