// Mail intake: the answers to forward partners and users for each refusal,
// refused bulletins remembered by their BID, board-name completion, unknown
// boards under each createboard value, lifetimes, the reject and address
// conversion lists, new callsigns, the special messages of partners and
// hostile SEND lines.
#include "store/intake.h"

#include <sys/stat.h>
#include "kernel/files.h"
#include "store/intake_fixture.h"
#include "util/time.h"

namespace {

// Bit 0 stands for 'A', so opt('F') is 1 << 5 = 32 and opt('R') is 1 << 17. Only capitals fit: 'a'
// would ask for a shift by 32, which is undefined for a 32-bit value.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }
// What a partner sends after the SEND line: the title, the text, then Ctrl-Z as the end. Typed
// mails in these tests end with /ex instead.
const std::string fwd_text = "Title\nSome text\n\x1a\n";

// Without a newline find() gives npos and substr() returns the whole string, so an answer with no
// line end can be compared too.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class Intake : public SendHome {};

// Each row is one SEND line in a session switched to forwarding, judged by the first line it
// prints. The setup runs inside the session's task and before mbsend, so it can plant the state
// that the refusal depends on.
TEST_F(Intake, ForwardPartnersGetTheProtocolAnswer) {
  struct row {
    const char* what;
    const char* line;
    std::function<void()> setup;
    const char* answer;
  };
  // Each row needs a BID of its own. A refused bulletin can leave its BID in the database, and a
  // shared one would then be answered as already received instead of for the row's own reason.
  const row rows[] = {
      {"accepted", "SB SAT @ WW < DL1ABC $B1", {}, "OK"},
      {"known BID", "SB SAT @ WW < DL1ABC $B2",
       [] {
         // Entering the BID directly makes it known without storing a mail, so the count of one
         // record at the end still holds.
         char b[] = "B2";
         bidrein(b, "SAT/X");
       },
       "NO - BID ALREADY RECEIVED"},
      {"BID received by another session", "SB SAT @ WW < DL1ABC $B3",
       [] { std::strcpy(current_session->rxbid[2], "B3"); }, "NO - ALREADY RECEIVING BID"},
      {"the same with option F", "SB SAT @ WW < DL1ABC $B4",
       [] {
         std::strcpy(current_session->rxbid[2], "B4");
         // The planted BID is handled as in the row before; the option bit alone turns NO into
         // LATER.
         current_session->options = opt('F');
       },
       "LATER - ALREADY RECEIVING BID"},
      {"NTS", "ST SAT @ WW < DL1ABC $B5", {}, "NO - NTS NOT SUPPORTED"},
      {"bulletin to a user", "SB DL1XYZ @ WW < DL1ABC $B6", {}, "NO - BULLETIN TO USER"},
      {"invalid sender", "SB SAT @ WW < 12345 $B7", {}, "NO - INVALID SOURCE CALL"},
      {"no sender", "SB SAT @ WW $B8", {}, "NO - NO SENDER"},
      {"reject rule", "SB SAT @ WW < DL1BAD $B9",
       [] { write_file("reject.vrn", "R <^DL1BAD$\n"); }, "NO - NOT WANTED"},
      {"reject rule with option R", "SB SAT @ WW < DL1BAD $B10",
       [] {
         write_file("reject.vrn", "R <^DL1BAD$\n");
         // The rule is the same as in the row before, so the change from NO to REJ comes from the
         // option alone.
         current_session->options = opt('R');
       },
       "REJ - NOT WANTED"},
      {"personal mail to an area", "SP DL1XYZ @ EU < DL1ABC $B11", {}, "NO - INVALID ADDRESS"},
      {"address too long", "SP DL1XYZ @ DB0ABCDEF.#BAY < DL1ABC $B12", {}, "NO - INVALID ADDRESS"},
      {"personal mail without addressee", "SP @ DB0ABC < DL1ABC $B13", {}, "NO - DESTINATION MISSING"},
  };
  for (const row& r : rows) {
    // Drops the list of the row before, so that a rule cannot reach into the next row. When there
    // is no such file the call fails without harm.
    unlink("reject.vrn");
    sent got = send(r.line, fwd_text, [&] {
      forwarding();
      if (r.setup) r.setup();
    });
    EXPECT_EQ(first_line(got.out), r.answer) << r.what;
    // The comparison yields a bool that is promoted to int, so mbsend has to return exactly 1 for
    // the accepted mail and exactly 0 for a refusal.
    EXPECT_EQ(got.rc, std::string(r.answer) == "OK") << r.what;
  }
  // only the accepted one was stored
  EXPECT_EQ(records("info/sat/list.vrn").size(), 1u);
}

// The rule stays in place for both sends, so the second answer also shows the order of the checks:
// a known BID is reported before the reject list gets its say.
TEST_F(Intake, ARejectedBulletinIsRememberedAndLogged) {
  write_file("reject.vrn", "; nobody from there\nR <^DL1BAD$ @^WW$\n");
  sent first = send("SB SAT @ WW < DL1BAD $REJ1", fwd_text, forwarding);
  EXPECT_EQ(first_line(first.out), "NO - NOT WANTED");
  EXPECT_TRUE(known_bid("REJ1"));
  // The log pads the addressee to 8 columns and the BID to 12. The call after "~" is the
  // partner's, DL1ABC, not the sender's. Searching for a part of the line leaves whatever stands
  // before it open.
  EXPECT_NE(read_file("trace/rejlog.vrn").find("B DL1BAD>SAT     @WW~DL1ABC$REJ1         not wanted"),
            std::string::npos)
      << read_file("trace/rejlog.vrn");
  sent again = send("SB SAT @ WW < DL1BAD $REJ1", fwd_text, forwarding);
  EXPECT_EQ(first_line(again.out), "NO - BID ALREADY RECEIVED");
  EXPECT_FALSE(exists("info/sat/list.vrn"));
}

// The whole output is compared, not just its first line: a refused user must see the reason and
// nothing else, so no prompt for a subject or text may come first.
TEST_F(Intake, UsersSeeWhyAMailIsRefused) {
  struct row {
    const char* what;
    const char* line;
    std::function<void()> setup;
    const char* shown;
  };
  const row rows[] = {
      {"another sender", "SP DL1XYZ < DL2ABC Hi", {}, "No, only from login call\n"},
      {"SA by a user", "SA DL1XYZ Hi", {}, "No, SA not allowed\n"},
      {"unknown user", "SP DL1QQQ Hi", {}, "No, user unknown\n"},
      {"user without home mailbox", "SP DL2NEW Hi", {}, "No, user unknown\n"},
      {"one-letter board", "SB X Hi", {}, "T1"},
      {"ambiguous board", "SB AMS Hi", {}, "T169"},
      {"intake paused", "SB SAT Hi", [] { ASSERT_TRUE(s_lock("sendlock")); }, "No, mails are being purged\n"},
      {"quota used up", "SB SAT Hi", [] { intake_hooks.quotacheck = [] { return 1; }; },
       "No, user quota exceeded\n"},
  };
  for (const row& r : rows) {
    sent got = send(r.line, "text\n/ex\n", r.setup);
    EXPECT_EQ(got.out, r.shown) << r.what;
    EXPECT_EQ(got.rc, 0) << r.what;
    // The hook is shared by all sends of the test. Left set, it would still report a used-up quota
    // to the sysop's send below.
    intake_hooks.quotacheck = nullptr;
  }
  EXPECT_FALSE(exists("user/dl1xyz/list.vrn"));
  EXPECT_FALSE(exists("info/sat/list.vrn"));
  // the sysop may name another sender and use one-letter boards
  sent sysop = send("SB X < DL2ABC Hi", "text\n/ex\n", [] { current_session->sysop = 1; });
  EXPECT_EQ(sysop.rc, 1) << sysop.out;
  EXPECT_EQ(records("info/x/list.vrn").size(), 1u);
}

TEST_F(Intake, MailToTheSysop) {
  // a user without login password may only write to the sysop (rule G)
  write_file("reject.vrn", "G >.\n");
  // The refusal needs a session without loginpw, which is how send() starts here. The same rule
  // lets the next mail pass because it goes to the sysop.
  sent refused = send("SP DL1XYZ Hi", "text\n/ex\n");
  EXPECT_EQ(refused.out, "No, only message to SYSOP without AX25PW\n");
  sent sysop = send("SP SYSOP Help me", "text\n/ex\n");
  EXPECT_EQ(sysop.rc, 1) << sysop.out;
  // SYSOP is replaced by the call in m.sysopcall, DL9SYS in this home, and the mail lands in that
  // user's directory, whose name is in lower case.
  ASSERT_EQ(records("user/dl9sys/list.vrn").size(), 1u);
  EXPECT_EQ(mail_of("user/dl9sys").find("DL9SYS < DL1ABC @ "), 0u);
  sent with_pw = send("SP DL1XYZ Hi", "text\n/ex\n", [] { current_session->loginpw = 1; });
  EXPECT_EQ(with_pw.rc, 1) << with_pw.out;
  EXPECT_EQ(records("user/dl1xyz/list.vrn").size(), 1u);
}

// A typed name is completed when it is the beginning of just one board: AMSA fits only AMSAT and
// AMSN only AMSNEWS, while AMS would fit both and is refused in the test above.
TEST_F(Intake, TypedBoardNamesAreCompleted) {
  struct row {
    const char* line;
    const char* dir;
  };
  const row rows[] = {{"SB AMSA Hi", "info/sat/amsat"}, {"SB amsat Hi", "info/sat/amsat"},
                      {"SB AMSN Hi", "info/sat/amsnews"}, {"SB GER Hi", "info/german"}};
  for (const row& r : rows) {
    sent got = send(r.line, "text\n/ex\n");
    EXPECT_EQ(got.rc, 1) << r.line << got.out;
    EXPECT_TRUE(exists(std::string(r.dir) + "/list.vrn")) << r.line;
  }
  // Two of the rows end in AMSAT, once through completion and once through the full name in lower
  // case.
  EXPECT_EQ(records("info/sat/amsat/list.vrn").size(), 2u);
}

// For an unknown board, value 0 stores in TMP, 1 makes a board of that name below TMP, and 2
// treats the two sides differently: a user's mail goes to TMP, a partner's is refused.
TEST_F(Intake, UnknownBoardsByCreateboard) {
  struct row {
    int createboard;
    int sendmode;
    const char* list;       // where the mail lands, or null: refused
  };
  const row rows[] = {{0, 0, "info/tmp/list.vrn"},      {0, 1, "info/tmp/list.vrn"},
                      {1, 0, "info/tmp/newb/list.vrn"}, {1, 1, "info/tmp/newb/list.vrn"},
                      {2, 0, "info/tmp/list.vrn"},      {2, 1, nullptr}};
  int bid = 0;
  for (const row& r : rows) {
    // Rows that store a mail leave TMP behind. Removing the directory, rewriting the board file
    // and reading the tree again lets the next row start with NEWB and TMP unknown.
    std::system("rm -rf info/tmp");
    write_file("bulletin.vrn", "sat        30   0\n amsat     30  20\n amsnews   30   0\n");
    in_task([] { readtree("info"); });
    m.createboard = r.createboard;
    // The counter gives NB1 to NB6, since a BID used twice would be refused as a duplicate. The
    // sender is the session's own call, so the same line is also allowed when typed by a user.
    std::string line = "SB NEWB @ WW < DL1ABC $NB" + std::to_string(++bid) + " Hi";
    sent got = send(line, r.sendmode ? fwd_text : "text\n/ex\n",
                    [&] { current_session->sendmode = r.sendmode; });
    if (r.list) {
      EXPECT_EQ(got.rc, 1) << r.createboard << "/" << r.sendmode << got.out;
      EXPECT_EQ(records(r.list).size(), 1u) << r.createboard << "/" << r.sendmode;
    } else {
      EXPECT_EQ(first_line(got.out), "NO - BOARD NOT WANTED");
      // A refusal must come before any directory is made for the board.
      EXPECT_FALSE(exists("info/tmp"));
    }
  }
}

TEST_F(Intake, LifetimeOfTheStoredMail) {
  // AMSAT keeps mails 30 days, at least 20
  struct row {
    const char* request;
    int sysop;
    int lifetime;
  };
  // Requests are held between 20 and 30 days for a user: 10 is raised to 20, 25 stays, 40 falls to
  // 30. A sysop may go above the upper limit and keeps 40. An absurd 2000 also ends at 30.
  const row rows[] = {{"", 0, 30},  {"#10", 0, 20}, {"#25", 0, 25},
                      {"#40", 0, 30}, {"#40", 1, 40}, {"#2000", 0, 30}};
  std::size_t n = 0;
  for (const row& r : rows) {
    std::string line = std::string("SB AMSAT ") + r.request + " Hi";
    sent got = send(line, "text\n/ex\n", [&] { current_session->sysop = r.sysop; });
    // Stops the test here, because back() on an empty list of records below would be undefined.
    ASSERT_EQ(got.rc, 1) << line << got.out;
    auto recs = records("info/sat/amsat/list.vrn");
    // One more record per row proves that the last record belongs to the mail just sent.
    ASSERT_EQ(recs.size(), ++n);
    EXPECT_EQ(std::atoi(field(recs.back().lifetime, 3).c_str()), r.lifetime) << line << " sysop " << r.sysop;
  }
}

// Calls searchreject directly on a prepared header, without mbsend. It returns the action letter
// of a matching rule, or 0 when no rule applies.
TEST_F(Intake, RejectRules) {
  struct row {
    const char* rules;
    std::function<void(session_t*)> mail;
    char action;
  };
  // The inner lambda copies only the pointer. That is enough because the calls passed in are
  // string literals, which live as long as the program.
  auto from = [](const char* call) { return [=](session_t* s) { std::strcpy(s->mail.from, call); }; };
  // All criteria of a rule must hold: "<^DL1ABC$ .P" fails on a bulletin although the sender fits.
  // "!" negates a pattern, and letters match in either case. The address is compared in full, so
  // "^DB0ABC$" misses DB0ABC.#BAY.DEU.EU. G, F, L and P also depend on the session: no login
  // password, send mode 1, send mode 2, and a login password.
  const row rows[] = {
      {"R <^DL1BAD$\n", from("DL1BAD"), 'R'},
      {"R <^DL1BAD$\n", from("DL1BADX"), 0},
      {"R <!^DL1\n", from("DL2ABC"), 'R'},
      {"R <!^DL1\n", from("DL1ABC"), 0},
      {"H >(^SALE$, ^FORSALE$)\n", [](session_t* s) { std::strcpy(s->mail.to, "FORSALE"); }, 'H'},
      {"H >(^SALE$,^FORSALE$)\n", [](session_t* s) { std::strcpy(s->mail.to, "SALES"); }, 0},
      {"R @^WW$\n", [](session_t* s) { std::strcpy(s->mail.at, "WW"); }, 'R'},
      {"R @^DB0ABC$\n", [](session_t* s) { std::strcpy(s->mail.at, "DB0ABC.#BAY.DEU.EU"); }, 0},
      {"R @^DB0ABC\n", [](session_t* s) { std::strcpy(s->mail.at, "DB0ABC.#BAY.DEU.EU"); }, 'R'},
      {"R $^TEST\n", [](session_t* s) { std::strcpy(s->mail.bid, "TEST123"); }, 'R'},
      {"r .b\n", [](session_t*) {}, 'R'},
      {"R .P\n", [](session_t*) {}, 0},
      {"R <^DL1ABC$ .P\n", [](session_t*) {}, 0},
      {"R <^NOONE$\nH <^DL1ABC$\n", [](session_t*) {}, 'H'},
      {";R <.\nR   ; no criterion\nX <.\n", [](session_t*) {}, 0},
      {"G >.\n", [](session_t*) {}, 'G'},
      {"G >.\n", [](session_t* s) { s->loginpw = 1; }, 0},
      {"G >.\n", [](session_t* s) { s->sendmode = 1; }, 0},
      {"F <.\n", [](session_t* s) { s->sendmode = 1; }, 'F'},
      {"F <.\n", [](session_t*) {}, 0},
      {"L <.\n", [](session_t* s) { s->sendmode = 1; }, 0},
      {"L <.\n", [](session_t* s) { s->sendmode = 2; }, 'L'},
      {"P <.\n", [](session_t* s) { s->loginpw = 1; }, 'P'},
      {"P <.\n", [](session_t* s) {
         s->loginpw = 1;
         // With this value in via, rule P does not apply even though loginpw is set.
         std::strcpy(s->via, "Import");
       }, 0},
  };
  for (const row& r : rows) {
    write_file("reject.vrn", r.rules);
    // No row expects 1, so a task that never got as far as searchreject cannot pass by accident.
    char action = 1;
    in_task([&] {
      session_t* s = current_session;
      s->sendmode = 0;
      s->mail = mailheader_t{};
      std::strcpy(s->mail.from, "DL1ABC");
      std::strcpy(s->mail.to, "SAT");
      std::strcpy(s->mail.at, "EU");
      std::strcpy(s->mail.bid, "ABC123");
      std::strcpy(s->mail.flags, "B!!!!!!!!!!!!!!!");
      // Runs after the defaults, so a row changes just the field its rule looks at.
      r.mail(s);
      action = searchreject();
    });
    EXPECT_EQ(action, r.action) << r.rules;
  }
  // An unknown action letter is traced and skipped; it does not make the rule match.
  EXPECT_NE(traces().find("invalid rej-action: X <."), std::string::npos);
}

// The conversion is repeated on its own result: europe becomes EU, then EURO. The lookup ignores
// case, and an entry without a second word, such as lonely, changes nothing.
TEST_F(Intake, AddressConversion) {
  write_file("convat.vrn", "; areas\n  EUROPE  EU\neu euro ; a second step\nworld ww\nlonely\n");
  struct row {
    const char* in;
    const char* out;
  };
  const row rows[] = {{"europe", "EURO"}, {"WORLD", "WW"}, {"ASIA", "ASIA"}, {"LONELY", "LONELY"}};
  for (const row& r : rows) {
    // convat rewrites the address in place, so each row needs a writable copy.
    char at[40];
    std::snprintf(at, sizeof at, "%s", r.in);
    in_task([&] { convat(at); });
    EXPECT_STREQ(at, r.out) << r.in;
  }
  sent got = send("SB SAT @ EUROPE Hi", "text\n/ex\n");
  EXPECT_NE(got.out.find("Converting: EUROPE -> EU\nConverting: EU -> EURO\n"), std::string::npos) << got.out;
  EXPECT_EQ(mail_of("info/sat").find("SAT < DL1ABC @EURO "), 0u);
}

TEST_F(Intake, ANewCallsignRedirectsTheMail) {
  // Static, so that the hook below can reach it without a capture.
  static std::string notice;
  intake_hooks.get_newcall = [](const char* call, char* result) {
    if (std::strcmp(call, "DL1OLD") != 0) return 0;
    std::strcpy(result, "DL1NEW");
    return 1;
  };
  intake_hooks.genmail = [](const char* header, const char* text) {
    notice = std::string(header) + "|" + text;
  };
  sent fwd = send("SP DL1OLD @ DB0TST < DL1ABC $MID1", "Hello\ntext\n\x1a\n", forwarding);
  EXPECT_EQ(fwd.rc, 1) << fwd.out;
  std::string mail = mail_of("user/dl1new");
  // The redirected mail keeps its sender but loses the address DB0TST, and it gets a BID of its
  // own in place of MID1. The notice to the sender still names the old one.
  EXPECT_EQ(mail.find("DL1NEW < DL1ABC ~DL1ABC @                         $"), 0u) << mail;
  EXPECT_EQ(mail.find("$MID1 "), std::string::npos);
  EXPECT_EQ(notice,
            "SP DL1ABC < DB0TST New call: DL1OLD -> DL1NEW|The new callsign of DL1OLD is DL1NEW.\n"
            "Your msg $MID1 will be sent to DL1NEW.\n");
  sent typed = send("SP DL1OLD Hi", "text\n/ex\n");
  EXPECT_NE(typed.out.find("New call: DL1OLD -> DL1NEW\n"), std::string::npos);
  EXPECT_EQ(records("user/dl1new/list.vrn").size(), 2u);
}

TEST_F(Intake, HomeBoxAndEraseMessagesOfPartners) {
  static std::vector<std::string> calls;
  // The list is static and would keep its entries if the test ran twice in one process.
  calls.clear();
  intake_hooks.home_mailbox = [](const char* c, const char* a, std::time_t t, const char* b, int learned) {
    calls.push_back("M " + std::string(c) + " " + a + " " + std::to_string(t) + " " + b + " " +
                    std::to_string(learned));
  };
  intake_hooks.remerase = [](const char* area, const char* ebid, const char* from, const char* bbid,
                             const char* by) {
    calls.push_back(std::string("E ") + area + " " + ebid + " " + from + " " + bbid + " " + by);
  };
  long now = static_cast<long>(nowutc());
  // 2529100 seconds are a little over 29 days. The message with that time is too old to reach the
  // hook, but its BID is remembered all the same.
  std::string fresh = std::to_string(now - 100), old = std::to_string(now - 2529100);
  m.createboard = 2;   // these are no mails: no board is needed for them
  sent first = send("S M @ THEBOX < DL1XYZ $HB1 DB0ABC.#BAY.DEU.EU " + fresh, "\n***sysfile\n\x1a\n", forwarding);
  EXPECT_EQ(first_line(first.out), "OK");
  send("S M @ THEBOX < DL1XYZ $HB2 DB0ABC.#BAY.DEU.EU " + old, "\x1a\n", forwarding);
  // The text's first line names the mail to erase, while EB1 is the BID of the erase message
  // itself. The hook receives both.
  send("S E @ THEBOX < DL1XYZ $EB1", "1234DB0ABC\n\x1a\n", forwarding);
  // Three messages were sent but only two calls are expected, because HB2 is too old.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "M DL1XYZ DB0ABC.#BAY.DEU.EU " + fresh + " HB1 0");
  EXPECT_EQ(calls[1], "E THEBOX EB1 DL1XYZ 1234DB0ABC DL1ABC");
  EXPECT_TRUE(known_bid("HB1"));
  EXPECT_TRUE(known_bid("HB2"));
  // a second copy of a home-box message changes nothing
  send("S M @ THEBOX < DL1XYZ $HB1 DB0ABC.#BAY.DEU.EU " + fresh, "\x1a\n", forwarding);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(exists("info/tmp"));
  EXPECT_FALSE(exists("info/m"));
}

TEST_F(Intake, HostileSendLines) {
  struct row {
    std::string line;
    int stored;
  };
  const std::string long_bid(100, 'Q');
  const std::string long_subject = std::string(500, 'S') + "%s%n%x";
  const row rows[] = {
      {"SB ../../etc Hi", 0},
      {"SB ..\\..\\etc Hi", 0},
      {"SB SAT @ ../../ETC Hi", 1},
      {"SB SAT $" + long_bid + " Hi", 1},
      {"SB SAT %n%s%s " + long_subject, 1},
      {"SP \"DL1XYZ/../../x\" Hi", 0},
  };
  for (const row& r : rows) {
    sent got = send(r.line, "text\n/ex\n");
    EXPECT_EQ(got.rc, r.stored) << r.line << got.out;
  }
  EXPECT_FALSE(exists("etc"));
  EXPECT_FALSE(exists("../etc"));
  std::string listing;
  FILE* p = popen("find . -type d | sort", "r");
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) listing += buf;
  if (p) pclose(p);
  // The complete list of directories under the home: apart from those of the home itself only the
  // board SAT may have appeared, whatever the SEND lines contained.
  EXPECT_EQ(listing, ".\n./info\n./info/sat\n./msg\n./temp\n./trace\n./user\n");
  auto recs = records("info/sat/list.vrn");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(field(recs[0].at, 6), "");   // the index keeps the address up to its first "."
  // Of the 100 characters the index record keeps 12, the width of its BID field.
  EXPECT_EQ(field(recs[1].bid, 12), std::string(12, 'Q'));
  std::string mail = mail_of("info/sat", 2);
  // The subject is cut at 80 characters. "%n%s%s " takes 7 of them, which leaves 73 of the long
  // part, and the percent signs must arrive unchanged.
  std::string subject = "%n%s%s " + long_subject.substr(0, 80 - 7);
  EXPECT_NE(mail.find("\n" + subject + "\n"), std::string::npos) << mail.substr(0, 700);
}

TEST_F(Intake, TheUserDialogue) {
  m.ltquery = 1;
  static int route_result;
  intake_hooks.weiterleiten = [](int, const char*) {
    if (route_result == 1) std::strcpy(current_session->mail.fwdlist, "DB0AAA DB0BBB");
    return route_result;
  };
  route_result = 1;
  // "abc" is no lifetime, so the question is repeated and #15 answers it. The subject prompt T4
  // then comes three times: the empty line and "x" are turned down, "My subject" is taken.
  sent got = send("SB SAT @ EU", "abc\n#15\n\nx\nMy subject\nline\n/ex\n");
  ASSERT_EQ(got.rc, 1) << got.out;
  EXPECT_EQ(got.out.find("T12T14DB0AAA DB0BBB\n"
                         "\nLifetime (1-999) #\nLifetime (1-999) #T4\nT4\nT4\nT5@ EU T6"),
            0u)
      << got.out;
  std::string mail = mail_of("info/sat");
  EXPECT_EQ(mail.find("SAT < DL1ABC @EU                       $"), 0u) << mail;
  EXPECT_NE(mail.find(" #015 030 "), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nMy subject\n"), std::string::npos);
  route_result = 0;
  m.ltquery = 0;
  sent no_route = send("SB SAT @ EU Hi", "line\n/ex\n");
  EXPECT_EQ(no_route.out.find("T3T5@ EU T6"), 0u) << no_route.out;
  // local delivery is pointed out when the address names another mailbox
  route_result = 2;
  // With result 2 the hint T2 appears for a mailbox address such as DB0XYZ, but not for the area
  // WW in the next line.
  EXPECT_EQ(send("SB SAT @ DB0XYZ Hi", "line\n/ex\n").out.find("T2T5@ DB0XYZ T6"), 0u);
  EXPECT_EQ(send("SB SAT @ WW Hi", "line\n/ex\n").out.find("T5@ WW T6"), 0u);
  // giving up at the subject prompt stores nothing
  sent gave_up = send("SB SAT @ EU", "\x1a\n");
  EXPECT_EQ(gave_up.rc, 0);
  // The four records are the dialogue mail, the one without a route and the two local ones; the
  // abandoned mail added none.
  EXPECT_EQ(records("info/sat/list.vrn").size(), 4u);
}

}  // namespace
