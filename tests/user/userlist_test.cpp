// The detailed user list through USERS and FINGER: the selectors and option
// letters (a table over four users), the exact header and line, the Q
// column, count only, first match, a bad date, the break of the output.
#include <gtest/gtest.h>
#include <algorithm>
#include <sstream>
#include <string>
#include "kernel/clock.h"
#include "session_fixture.h"
#include "user/cmdmode.h"
#include "util/time.h"

namespace {

// Seeds users inside a test session, runs USERS and FINGER command lines through cmdmode and
// checks the text that in_session returns. The table test cuts each output down to its callsigns
// with listed and then compares the totals line; the other tests look for exact text. Logins and
// mailbox dates are seeded relative to the present time, so expected ages such as 48h and 60m hold
// on any day.
class UserList : public SessionHome {
 protected:
  // Four users with distinct settings (inside a task).
  static void seed_four() {
    std::time_t now = nowutc();
    // Only speech is set, so this is the user without name, mailbox, password or login: -O and -U
    // must find it, -L and -N must not.
    seed_user("DL1ABC", [](user_t& u) {
      std::snprintf(u.speech, sizeof u.speech, "gb");
    });
    seed_user("DL2AAA", [now](user_t& u) {
      std::snprintf(u.name, sizeof u.name, "Anna");
      std::snprintf(u.mybbs, sizeof u.mybbs, "DB0AAA.#BAY.DEU.EU");
      std::snprintf(u.via, sizeof u.via, "DB0XX");
      std::snprintf(u.password, sizeof u.password, "secret");
      std::snprintf(u.speech, sizeof u.speech, "dl");
      u.mybbsok = 1;
      u.mybbstime = static_cast<uint32_t>(now - 2 * 86400);
      u.logins = 5;
      u.lastlogin = static_cast<uint32_t>(now - 3600);
      u.helplevel = 1;
      u.lf = 2;
      u.status = 1;
      u.nopurge = 1;
    });
    seed_user("DL3BBB", [](user_t& u) {
      std::snprintf(u.name, sizeof u.name, "bert");
      std::snprintf(u.ttypw, sizeof u.ttypw, "tty");
      std::snprintf(u.ufwd, sizeof u.ufwd, "DB0YY");
      std::snprintf(u.newcall, sizeof u.newcall, "DL9NEW");
      std::snprintf(u.speech, sizeof u.speech, "gb");
      // A first byte of 1 instead of a text shows as 2 in the P column, where DL2AAA's password
      // shows as 1.
      u.password[0] = 1;   // disabled
      u.helplevel = 2;
      u.readlock = 1;
      u.fhold = 1;
      u.rlimit = 1;
    });
    // The mailbox is set without mybbsok, so -N lists this user but -M does not. The login 40 days
    // back passes -L but fails the ten-day L= case.
    seed_user("OE1CCC", [now](user_t& u) {
      std::snprintf(u.name, sizeof u.name, "Carl");
      std::snprintf(u.mybbs, sizeof u.mybbs, "OE1XXX");
      std::snprintf(u.via, sizeof u.via, "OE7ZZZ-2");
      std::snprintf(u.speech, sizeof u.speech, "gb");
      u.logins = 2;
      u.lastlogin = static_cast<uint32_t>(now - 40 * 86400);
    });
  }

  // The callsigns of the list lines of an output, in order.
  static std::string listed(const std::string& out) {
    std::string calls;
    std::istringstream lines(out);
    // A list line is known by a blank at index 6 and '@' or '?' at index 7, as in "DL2AAA
    // @DB0AAA". The header has 'M' at index 7 and the totals line has no blank at index 6, so both
    // drop out. The size test comes first because l[7] is read.
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 7 && l[6] == ' ' && (l[7] == '@' || l[7] == '?'))
        calls += (calls.empty() ? "" : " ") + l.substr(0, l.find(' '));
    return calls;
  }
};

TEST_F(UserList, SelectorsAndOptionLetters) {
  m.defhold = m.defstatus = 0;
  // a date ten days back, as users type it
  std::time_t back = nowutc() + localoffset() - 10 * 86400;
  std::tm tm{};
  // The local offset is already added to back, so gmtime_r yields the local calendar day.
  gmtime_r(&back, &tm);
  char since[24];
  std::snprintf(since, sizeof since, "L=%d.%d.%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  struct {
    std::string line;
    const char* calls;
  } cases[] = {
      {"USERS -L", "DL2AAA OE1CCC"},          {"USERS -O", "DL1ABC DL3BBB"},
      {"USERS -N", "DL2AAA OE1CCC"},          {"USERS -U", "DL1ABC DL3BBB"},
      {"USERS -M", "DL2AAA"},                 {"USERS -P", "DL2AAA"},   // disabled is no password
      {"USERS -Q", "DL3BBB"},                 {"USERS -T", "DL3BBB"},
      {"USERS -H", "DL1ABC OE1CCC"},          {"USERS -S", "DL2AAA"},
      {"USERS -R", "DL3BBB"},                 {"USERS -W", "DL3BBB"},
      {"USERS -Y", "DL2AAA"},                 {"USERS -D", "DL3BBB"},
      {"USERS -I", "DL3BBB"},                 {"USERS -F", "DL1ABC"},
      {"USERS -LN C=OE", "OE1CCC"},           {"USERS C=L2", "DL2AAA"},
      {"USERS l2", "DL2AAA"},                 {"USERS n=ANN", "DL2AAA"},
      {"USERS N=ert", "DL3BBB"},              {"USERS @=oe1", "OE1CCC"},
      {"USERS V=oe7", "OE1CCC"},              {"USERS S=DL", "DL2AAA"},
      {"FINGER " + std::string(since), "DL2AAA"},
      {"USERS C=DL ABC", "DL1ABC DL2AAA DL3BBB"},   // C= given: the plain word is no selector
      {"USERS ZZZ", ""},
  };
  for (auto& c : cases) {
    std::string out = in_session([&] {
      seed_four();
      EXPECT_EQ(cmdmode(c.line.c_str(), 1), 0);
    });
    EXPECT_EQ(listed(out), c.calls) << c.line << "\n" << out;
    std::string calls = c.calls;
    // One more than the blanks: two blanks mean 3 found. The empty string is handled apart, or it
    // would count as 1.
    unsigned found = calls.empty() ? 0 : 1 + static_cast<unsigned>(std::count(calls.begin(), calls.end(), ' '));
    // The first total counts the users looked at, matching or not. -F ends at its first hit,
    // DL1ABC, and so reports 1.
    unsigned users = c.line == "USERS -F" ? 1 : 4;
    EXPECT_TRUE(contains(out, std::to_string(users) + " users, " + std::to_string(found) + " found.\n"))
        << c.line << "\n" << out;
  }
}

TEST_F(UserList, HeaderLinesCountOnlyAndBadDate) {
  m.defhold = m.defstatus = 0;
  std::string out = in_session([] {
    seed_four();
    cmdmode("USERS C=DL2", 1);
  });
  // The mailbox is cut at its first dot. One digit stands under each letter of PTHLRSUN: helplevel
  // 1 and lf 2 give the 1 under H and the 2 under L.
  EXPECT_TRUE(contains(out, "\nCall   Mybbs   Last  Name        Logins Last via      PTHLRSUN Spr\n"
                            "DL2AAA @DB0AAA  48h Anna              5  60m DB0XX    10120101 dl\n"
                            "4 users, 1 found.\n"))
      << out;
  out = in_session([] {
    seed_four();
    cmdmode("USERS -Q", 1);
  });
  EXPECT_TRUE(contains(out, "Last via      New call PTHLRSUN Spr\n"
                            "DL3BBB ?            bert              0               DL9NEW 21201010 gb\n"))
      << out;
  out = in_session([] {
    seed_four();
    // Both commands share one output, so neither the count nor the refused day 32 may print a
    // header.
    cmdmode("USERS -C", 1);
    cmdmode("USERS L=32.1.25", 1);
  });
  EXPECT_FALSE(contains(out, "Call   Mybbs")) << out;
  EXPECT_TRUE(contains(out, "4 users, 4 found.\n\nInvalid date.\n")) << out;
}

TEST_F(UserList, BrokenOutputStopsTheList) {
  std::string out = in_session([] {
    char call[8];
    for (int i = 0; i < 40; i++) {
      std::snprintf(call, sizeof call, "DL%dX%c", i % 10, 'A' + i / 10);
      user_t u{};
      ASSERT_EQ(loaduser(call, &u, 1), 1);
    }
    current_session->stop = 1;   // as if the user had broken the output
    cmdmode("USERS -C", 1);
  });
  // The list ends at 31 of the 40 users, not at the first, and still prints its totals. More than
  // 31 must be seeded, or a stopped list would look like a complete one.
  EXPECT_TRUE(contains(out, "31 users, 31 found.\n")) << out;
}

}  // namespace
