// Board-name conversion: convert.vrn parsing, the entry walk (exact names,
// prefixes with "*", the literal "*" at the second position, the keeping
// entries), the completion of names cut to six characters, and every kind
// of condition.
#include "store/convert.h"

#include "store/hooks.h"
#include "store/store_fixture.h"

namespace {

class Convert : public StoreHome {
 protected:
  // Runs the lookup for board in a task whose mail has the given fields.
  struct result {
    int rc;
    std::string board;
    int lifetime;
  };
  static result lookup(const char* board, int sendmode = 1, const char* subject = "X",
                       const char* from = "DL1ABC", const char* at = "WW") {
    result r{};
    in_task([&] {
      current_session->sendmode = sendmode;
      std::strcpy(current_session->mail.subject, subject);
      std::strcpy(current_session->mail.from, from);
      std::strcpy(current_session->mail.at, at);
      char b[9];
      std::snprintf(b, sizeof b, "%s", board);
      int lifetime = -7;
      r.rc = cvtlookup(b, lifetime);
      r.board = b;
      r.lifetime = lifetime;
    });
    return r;
  }
};

TEST_F(Convert, EntriesApplyInFileOrder) {
  write_file("convert.vrn",
             "; conversions\n"
             "sat amsat\n"
             "ams* amsat 30 $   ; only mail not typed\n"
             "a* ab 5\n"
             "kill * 12\n"
             "* * 0 ~KEEP\n"
             "\n"
             "onlyfrom\n");
  in_task([] { cvtload(); });
  EXPECT_EQ(cvtcount(), 5);
  struct row {
    const char* board;
    int sendmode;
    const char* subject;
    int rc;
    const char* out;
    int lifetime;
  };
  const row rows[] = {
      {"SAT", 1, "X", 1, "AMSAT", -7},          // nothing after `to`: renamed, lifetime kept
      {"AMSNEWS", 1, "X", 1, "AMSAT", 30},      // prefix entry with a condition that holds
      {"AMSNEWS", 0, "X", 0, "AMSNEWS", -7},    // typed by a user: "$" fails
      {"AB", 1, "X", 0, "AB", -7},              // "*" at the second position is literal
      {"A*", 1, "X", 1, "AB", 5},
      {"KILL", 1, "X", 1, "KILL", 12},          // `to` "*": name kept, lifetime set
      {"OTHER", 1, "PLEASE KEEP IT", 1, "OTHER", -7},   // "* *" ends the walk, changes nothing
      {"OTHER", 1, "KEEPING", 0, "OTHER", -7},
  };
  for (const row& r : rows) {
    result x = lookup(r.board, r.sendmode, r.subject);
    EXPECT_EQ(x.rc, r.rc) << r.board << " " << r.subject;
    EXPECT_EQ(x.board, r.out) << r.board;
    EXPECT_EQ(x.lifetime, r.lifetime) << r.board;
  }
}

TEST_F(Convert, SixCharacterNamesAreCompleted) {
  write_file("bulletin.vrn", "sat\n satellit\n");
  in_task([] { readtree("info"); });
  EXPECT_EQ(lookup("SATELL").board, "SATELLIT");
  EXPECT_EQ(lookup("SATELL").rc, 0);   // no table: completed, but no entry applied
  EXPECT_EQ(lookup("SATEL").board, "SATEL");
}

TEST_F(Convert, Conditions) {
  store_hooks.user_fields = [](const char* call, user_view* u) {
    *u = user_view{};
    if (!call) return 0;   // no session user here
    u->sfpwtype = std::strcmp(call, "DL2UPL") == 0 ? sfpw_upload : 0;
    return 1;
  };
  struct row {
    const char* condition;
    int sendmode;
    const char* from;
    const char* at;
    const char* subject;
    int holds;
  };
  const row rows[] = {
      {"$", 1, "DL1ABC", "WW", "X", 1},        {"$", 0, "DL1ABC", "WW", "X", 0},
      {"%", 0, "DL1ABC", "WW", "X", 1},        {"%", 2, "DL1ABC", "WW", "X", 1},
      {"%", 1, "DL1ABC", "WW", "X", 0},        {"&", 0, "DL1ABC", "WW", "X", 1},
      {"&", 0, "DL2UPL", "WW", "X", 0},        {"&", 1, "DL1ABC", "WW", "X", 0},
      {"<^DL", 1, "DL1ABC", "WW", "X", 1},     {"<^G", 1, "DL1ABC", "WW", "X", 0},
      {"@^EU$", 1, "DL1ABC", "EU.WORLD", "X", 0},   // the address is not followed by a line feed
      {"@^EU", 1, "DL1ABC", "EU.WORLD", "X", 1},
      {"@WORLD", 1, "DL1ABC", "EU.WORLD", "X", 0},  // only up to the first "."
      {"~AMSAT", 1, "DL1ABC", "WW", "AMSAT", 1},
      {"~AMSAT", 1, "DL1ABC", "WW", "NEW AMSAT NEWS", 1},
      {"~AMSAT", 1, "DL1ABC", "WW", "AMSAT-NEWS", 0},
      {"~AMSAT", 1, "DL1ABC", "WW", "OSCAR AMSAT", 1},
      {"KEP[0-9]", 1, "DL1ABC", "WW", "kep4 data", 1},
      {"$,<^DL", 1, "DL1ABC", "WW", "X", 1},   {"$ <^G", 1, "DL1ABC", "WW", "X", 0},
  };
  for (const row& r : rows) {
    write_file("convert.vrn", std::string("* new 10 ") + r.condition + "\n");
    in_task([] { cvtload(); });
    result x = lookup("OLD", r.sendmode, r.subject, r.from, r.at);
    EXPECT_EQ(x.rc, r.holds) << r.condition << " " << r.subject;
    EXPECT_EQ(x.board, r.holds ? "NEW" : "OLD") << r.condition;
  }
}

}  // namespace
