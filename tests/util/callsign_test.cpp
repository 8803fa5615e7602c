// Callsign rules under each "callformat", address kinds, mail types, the own
// callsign, the mailbox of a routing line and the automatic sysop recognition.
#include "util/callsign.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include "kernel/params.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "util_test_support.h"

namespace {
// The mailbox parameters live in the global m, so a change made by one test would leak into the
// next. The member saved is initialised before the constructor body runs and therefore holds the
// old values. The destructor puts the whole struct back, which also undoes changes to callformat
// made later in the test.
struct own_call {
  mailbox_params saved = m;
  explicit own_call(const char* call) { std::snprintf(m.boxcall, sizeof m.boxcall, "%s", call); }
  ~own_call() { m = saved; }
};
}  // namespace

// In this table the column either is 1 exactly where general or pattern is 1: DL12AB has 0 and 1
// and expects 1, W1A has 0 and 0 and expects 0. A new row should keep that relation.
TEST(CallValid, RulesUnderEachCallformat) {
  own_call box("DB0XYZ");
  struct {
    const char* text;
    int general, pattern, either;
  } cases[] = {
      {"DL1ABC", 1, 1, 1},
      {"DB0XYZ", 1, 1, 1},
      {"DL12AB", 0, 1, 1},    // character 4 is a digit
      {"K1AB", 1, 0, 1},      // letter, digit, two letters
      {"G4XYZ", 1, 0, 1},
      {"D1ABCD", 1, 0, 1},
      {"KO12", 1, 0, 1},      // second character 'O', two digits at the end
      {"DAB1C", 0, 1, 1},     // LLLDL
      {"OE1234", 0, 1, 1},    // LLDDDD
      {"DL1AB?", 0, 1, 1},    // a sixth character is not checked by the pattern rule
      {"3DA0AB", 1, 1, 1},
      {"dl1abc", 1, 1, 1},
      {"1ABC", 0, 0, 0},      // the only digit first
      {"12ABC", 0, 0, 0},     // two digits first
      {"ABCDEF", 0, 0, 0},    // no digit
      {"DL1A2B", 0, 0, 0},
      {"DL1-AB", 0, 0, 0},
      {"DL1ABCD", 0, 0, 0},   // too long
      {"W1A", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    m.callformat = 0;
    EXPECT_EQ(callvalid(c.text), c.general) << c.text << " callformat 0";
    m.callformat = 1;
    EXPECT_EQ(callvalid(c.text), c.pattern) << c.text << " callformat 1";
    m.callformat = 2;
    EXPECT_EQ(callvalid(c.text), c.either) << c.text << " callformat 2";
  }
}

TEST(Address, KindTypeAndOwnCall) {
  own_call box("DB0XYZ");
  m.callformat = 0;
  struct {
    const char* address;
    int kind;
  } kinds[] = {
      {"DL1ABC", 1}, {"DL1ABC.#BAY.DEU.EU", 1}, {"dl1abc", 1}, {"DB0XYZ-2", 1},
      {"DL1ABC-2", 0}, {"SAT", 2}, {"#BAY", 2}, {"ALLEMANDS", 0}, {"A", 0}, {"", 0},
  };
  // The kind is 1 for a callsign, 2 for names such as SAT or #BAY, and 0 for text that is neither.
  // A suffix such as -2 passes on the box's own call, DB0XYZ-2, but not on DL1ABC-2.
  for (const auto& k : kinds) EXPECT_EQ(addrkind(k.address), k.kind) << k.address;

  struct {
    const char* to;
    const char* at;
    char type;
  } types[] = {
      {"DL1ABC", "", 'P'}, {"DL1ABC", "DB0XYZ", 'P'}, {"SAT", "DB0XYZ", 'B'},
      {"SAT", "db0xyz.#bay.deu.eu", 'B'}, {"SAT", "DB0XYZ-1", 'B'}, {"SAT", "DL2ABC", 'P'},
      {"SAT", "EU", 'B'}, {"SAT", "WW", 'B'},
  };
  // A callsign as recipient gives P in both rows that have one. With SAT the right side decides:
  // the own box in either letter case, with a suffix or a region part, gives B, and so do EU and
  // WW, while the foreign callsign DL2ABC gives P.
  for (const auto& t : types) EXPECT_EQ(mailtype(t.to, t.at), t.type) << t.to << "@" << t.at;

  EXPECT_STREQ(callpart("DB0XYZ.#BAY.DEU.EU"), "DB0XYZ");
  EXPECT_STREQ(callpart("ABCDEFGHIJKL"), "ABCDEFGHI");
  // Three results are told apart here: 2 for an empty address, 1 for the own call, 0 for another
  // one. A plain truth test therefore counts an empty address as own.
  EXPECT_EQ(isowncall(""), 2);
  EXPECT_EQ(isowncall("DB0XYZ.#BAY.DEU.EU"), 1);
  EXPECT_EQ(isowncall("DL1ABC"), 0);
}

TEST(RoutingLine, MailboxAfterTheAt) {
  struct {
    const char* line;
    const char* box;
  } cases[] = {
      {"R:240305/1437z @:DB0ABC.#BAY.DEU.EU [Town] $:BID", "DB0ABC.#BAY.DEU.EU"},
      {"R:240305/1437 @DB0ABC", "DB0ABC"},
      {"R:240305/1437z &:DB0ABC", "DB0ABC"},
      {"R:240305/1437z @:\"DB0 ABC\" x", "\"DB0"},   // no quoting: a box never holds a blank
      {"R:40302/45-3145$\x85 @:\"R:2DB54 @:\":\"D03z", "\"R:2DB54"},
      {"R:240305/1437z @:DB0ABC\x01X", "DB0ABC"},
      {"R:240305/1437z @:AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDEEEEE x",
       "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDD"},   // cut to 39
      {"X:240305/1437z @:DB0ABC", nullptr},
      {"R:240305/1437z nothing", nullptr},
      {"R:240305/1437z @:", nullptr},
  };
  for (const auto& c : cases) {
    const char* got = rlinebox(c.line);
    if (!c.box) EXPECT_EQ(got, nullptr) << c.line;
    else {
      ASSERT_NE(got, nullptr) << c.line;
      EXPECT_STREQ(got, c.box);
    }
  }
}

TEST(AutoSysop, CallWayInAndLinkFromAsysopVrn) {
  temp_dir dir;
  own_call box("DB0XYZ");
  FILE* f = std::fopen("asysop.vrn", "w");
  // An entry is a callsign, a way in and a link. A none in the second field is matched by a way in
  // equal to the own box DB0XYZ, a none in the third by an empty link name. DL4BBB lacks both
  // fields and is expected to give no rights.
  std::fputs("DL1ABC DB0DIG none\n"
             "DL2XYZ none DB0LNK\n"
             "dl3aaa TCP/IP none\n"
             "DL4BBB\n"
             "DL5CCC DB0DIG ", f);
  std::fputs(std::string(200, 'x').c_str(), f);   // an over-long line is skipped whole
  std::fputs(" DL6DDD DB0DIG none\n", f);
  std::fclose(f);
  static const struct {
    const char* call;
    const char* via;
    const char* link;
    int sysop;
  } cases[] = {
      {"DL1ABC", "DB0DIG", "", 1},  {"DL1ABC", "DB0OTH", "", 0},
      {"DL1ABC", "DB0DIG", "DB0LNK", 0}, {"DL2XYZ", "DB0XYZ", "DB0LNK", 1},
      {"DL2XYZ", "DB0XYZ", "", 0},  {"DL2XYZ", "DB0DIG", "DB0LNK", 0},
      {"DL3AAA", "TCP/IP", "", 1},  {"DL4BBB", "DB0DIG", "", 0},
      {"DL5CCC", "DB0DIG", "", 0},  {"DL6DDD", "DB0DIG", "", 0},
  };
  // The task body is a lambda without captures, so it cannot use the locals of the test; the table
  // and the results are static for this reason.
  static int got[sizeof cases / sizeof cases[0]];
  run_as_task(
      [] {
        for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
          std::snprintf(current_session->call, sizeof current_session->call, "%s", cases[i].call);
          std::snprintf(current_session->via, sizeof current_session->via, "%s", cases[i].via);
          std::snprintf(current_tcb->link_name, sizeof current_tcb->link_name, "%s",
                        cases[i].link);
          got[i] = autosysop();
        }
      },
      tf_session);
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(got[i], cases[i].sysop) << cases[i].call << " via " << cases[i].via << " link "
                                      << cases[i].link;
}

TEST(AutoSysop, MissingFileOrNoSession) {
  temp_dir dir;
  EXPECT_EQ(autosysop(), 0);
  // Starting at -1 makes the expected 0 proof that the task ran and stored its result.
  static int got = -1;
  run_as_task([] { got = autosysop(); }, tf_session);
  EXPECT_EQ(got, 0);
}
