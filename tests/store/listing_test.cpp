// Listing: DIR and LIST of a board with ranges, option letters and search
// texts, the list-line format, erased and read mails, the reject
// selection, the header block with board descriptions, DIR BOARDS, DIR
// USERS, DIR NEWS, DIR SENT with the addressee's read mark, DIR HEADERS,
// and the new-mail beacon with its UI frames.
#include "store/beacon.h"
#include "store/change.h"
#include "store/listing.h"

#include "link/loopback.h"
#include "store/readlist_fixture.h"
#include "util/time.h"

namespace {

// Fixture with nine mails in board SAT. The tests address them by number, so the order in which
// mails are created matters: mails added later under newer names become 10 and up. Mail 4 alone
// has another sender, which gives the sender searches and the reject tests one mail to pick out.
class Listing : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] { board("/", "SAT"); });
    std::vector<mail_spec> sat;
    for (int i = 1; i <= 9; i++) {
      mail_spec m;
      m.from = i == 4 ? "DL9XYZ" : "DL1ABC";
      // Gives BIDs such as "B4DB0TST". mail_text pads the BID to 12 characters by subtracting its
      // length from 12, so a longer one would make that unsigned difference wrap around.
      m.bid = "B" + std::to_string(i) + "DB0TST";
      m.subject = "Sat news " + std::to_string(i);
      sat.push_back(m);
    }
    fill("info/sat", sat);
    in_task([] { reindex("SAT"); });
  }
  // A user whose DIR and LIST sets are exactly these letters.
  static void user_with(const char* call, const char* letters_set, const std::string& reject = "") {
    // Replaces the whole test_users entry for the call, so fields such as newmark must be set
    // after this call. The letters go into all four option sets, so a test can switch between DIR
    // and LIST, or a board and a user mailbox, without a different line format.
    test_user u = default_user();
    u.options[lo_idir] = u.options[lo_udir] = u.options[lo_ilist] = u.options[lo_ulist] = letters(letters_set);
    u.reject = reject;
    test_users()[call] = u;
  }
  // A held bulletin (P lists only held mails) as mail 10 of SAT.
  static void held_in_sat(const mail_spec& m) {
    std::string text = mail_text(m);
    // mail_text writes the flags as "|", the type letter and "!" marks. Swapping "!" for "X" in
    // the second flag keeps the length, so the columns after it stay put. The mail must have type
    // B: otherwise find gives npos and replace throws.
    text.replace(text.find("|B!"), 3, "|BX");
    // 50 slots of 4 seconds put the name 200 seconds after t0, behind the nine mails of SetUp, so
    // reindex numbers it 10.
    write_mail_file("info/sat", t0 + 50 * slot, text);
    in_task([] { reindex("SAT"); });
  }
  // The numbers of the list lines of a listing.
  static std::vector<int> numbers(const std::string& out) {
    // A list line begins with a right-aligned number in four columns: "   4) " has its last digit
    // at index 3. Asking for a blank at index 0 limits this to numbers up to 999 and skips
    // headings such as "Mails in SAT:"; the line of column titles has a blank at index 3 and is
    // skipped too.
    std::vector<int> v;
    for (const std::string& l : lines_of(out))
      if (l.size() > 4 && l[0] == ' ' && std::isdigit(static_cast<unsigned char>(l[3])))
        v.push_back(std::atoi(l.substr(0, 4).c_str()));
    return v;
  }
};

TEST_F(Listing, RangesAndLineFormat) {
  // The letter E adds the "> SAT" column that the expected lines below contain. Tests with just
  // AKW expect the subject right after the sender.
  user_with("DL5AAA", "AEKW");
  as_user("DL5AAA", [] {
    std::string out = dir("SAT");
    EXPECT_EQ(numbers(out), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << out;
    EXPECT_TRUE(has(out, "Mails in SAT:\n")) << out;
    EXPECT_TRUE(has(out, "\n   1) DL1ABC > SAT      Sat news 1\n")) << out;
    EXPECT_TRUE(has(out, "\n   4) DL9XYZ > SAT      Sat news 4\n")) << out;
    // Arguments as typed after the command, with the mail numbers they must select. "NEWS 2" finds
    // "Sat news 2", so case is ignored. In news.[13] the dot matches the blank and the brackets
    // match 1 or 3, hence mails 1 and 3. A range beyond the last mail gives an empty list.
    struct row {
      const char* arguments;
      std::vector<int> expected;
    } rows[] = {
        {"SAT 5-7", {5, 6, 7}},
        {"SAT 8", {8}},
        {"SAT 0-3", {7, 8, 9}},             // start 0: so many back from the end
        {"SAT \"NEWS 2\"", {2}},            // a quoted search text
        {"SAT <DL9XYZ", {4}},               // a search after "<": the sender field
        {"SAT news.[13]", {1, 3}},          // the word after the board, a pattern
        {"SAT 20-30", {}},
    };
    for (const row& r : rows) {
      std::string o = list(r.arguments);
      EXPECT_EQ(numbers(o), r.expected) << r.arguments << "\n" << o;
    }
    EXPECT_TRUE(has(dir("SAT 20-30"), "No mails in that range."));
    EXPECT_TRUE(has(dir("SAT -H 1"), "   1) DL1ABC")) << "H: no header block";
    EXPECT_FALSE(has(dir("SAT -H 1"), "Mails in"));
  });
}

// Makes the widest line it can: nearly all the column letters, a full 12-character BID, a long
// address and a 79-character subject that has to be cut to fit.
TEST_F(Listing, AllColumnsStayWithin75) {
  user_with("DL5AAA", "ABDEFIJKLMPTWXYZ");
  mail_spec m;
  m.from = "DL1ABC";
  m.at = "DB0ABC.#BAY.DEU.EU";
  m.bid = "123456DB0ABC";
  m.subject = std::string(79, 'S');
  held_in_sat(m);
  as_user("DL5AAA", [] {
    std::string out = dir("SAT 10");
    std::vector<std::string> lines = lines_of(out);
    // Guards the loop below: if mail 10 were missing from the listing, none of its checks would
    // run and the test would pass without testing a line.
    bool seen = false;
    for (const std::string& l : lines)
      if (l.size() > 4 && l.substr(0, 4) == "  10") {
        seen = true;
        // The four characters of the number are not counted, so 75 allows a full line of 79
        // characters.
        EXPECT_LE(l.size() - 4, 75u) << l;
        EXPECT_EQ(l.substr(4, 9), ") DL1ABC ") << l;
      }
    EXPECT_TRUE(seen) << out;
    // J: the column titles under the board line, after the number and mark columns
    EXPECT_TRUE(has(out, "      From   To         Date and time")) << out;
  });
}

// J: every title stands over its column, whatever columns are chosen (the
// date with seconds, the forward column without M, X and P without titles).
TEST_F(Listing, ColumnTitlesStandOverTheirColumns) {
  mail_spec m;
  m.from = "DL1ABC";
  m.at = "DB0ABC";
  // The subject must differ from the default of mail_spec, which is the word "Subject" itself and
  // would be mistaken for the column title in the search below.
  m.subject = "Held news";
  held_in_sat(m);
  const char* const sets[] = {"ABDJQTWXY", "ADFJW", "ADEFJKLMWZ", "AIJPTWX", "BDJKWY"};
  for (const char* set : sets) {
    user_with("DL5AAA", set);
    std::string out;
    as_user("DL5AAA", [&] { out = dir("SAT 10"); });
    std::size_t title_at = std::string::npos, subject_at = std::string::npos;
    for (const std::string& l : lines_of(out)) {
      if (l.find("Subject") != std::string::npos) title_at = l.find("Subject");
      // rfind with start 0 is a prefix test: it matches just when the line begins with the number
      // 10.
      if (l.rfind("  10", 0) == 0) subject_at = l.find("Held news");
    }
    // Without this check a listing with neither title nor mail would pass, because both positions
    // would be npos and compare equal.
    ASSERT_NE(subject_at, std::string::npos) << set << "\n" << out;
    EXPECT_EQ(title_at, subject_at) << set << "\n" << out;
    // The sender column is compared just for sets that contain A; the last set, BDJKWY, has none.
    if (std::strchr(set, 'A')) {
      std::size_t from_title = out.find("From"), line = out.find("\n  10");
      ASSERT_NE(line, std::string::npos);
      // Both offsets are counted from the newline before their line: title_line for the titles,
      // and line, which points at the newline before "  10", for the mail. The same base on both
      // sides makes the difference a plain column comparison.
      std::size_t title_line = out.rfind('\n', from_title);
      EXPECT_EQ(from_title - title_line, out.find("DL1ABC", line) - line) << set << "\n" << out;
    }
  }
}

TEST_F(Listing, ErasedAndReadMarks) {
  user_with("DL1ABC", "AKW");
  as_user("DL1ABC", [] {
    // mbchange gets a writable array here, not a string literal. The user DL1ABC is the sender of
    // mail 3.
    char three[] = "SAT 3";
    ASSERT_EQ(mbchange(three, op_erase, 0), 1);
    std::string out = dir("SAT");
    // The erased mail leaves a gap: mail 4 keeps its number and does not move up to 3. With -V the
    // erased mail comes back, with E in the place of the bracket after the number.
    EXPECT_EQ(numbers(out), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9})) << out;
    out = dir("SAT -V");
    EXPECT_TRUE(has(out, "   3E DL1ABC Sat news 3")) << out;
  });
  mail_spec p;
  p.to = "DL2XYZ";
  p.type = 'P';
  p.subject = "Private";
  fill("user/dl2xyz", {p});
  in_task([] { reindex("DL2XYZ"); });
  // The addressee reads the mail in a session of its own. The sender's listing that follows must
  // then show R, so the mark has to come from stored data and not from the session.
  as_user("DL2XYZ", [] { read("DL2XYZ 1"); });
  as_user("DL1ABC", [] {
    std::string out = dir("DL2XYZ");
    EXPECT_TRUE(has(out, "   1R DL1ABC Private")) << out;
    // G hides personal mails read by their addressee
    out = dir("DL2XYZ -G");
    EXPECT_TRUE(has(out, "DL2XYZ @ ???: no unread mails.")) << out;
    // The wording tells two cases apart: "no unread mails" when -G filtered out what is there, "no
    // mails" when the mailbox has nothing at all.
    EXPECT_TRUE(has(dir("DL7NOB"), "DL7NOB @ ???: no mails.")) << "a mailbox without mail";
  });
}

TEST_F(Listing, RejectSelection) {
  // A reject text uses the same field signs as a search, "<" for the sender and "@" for the
  // address. All nine mails go to WW, the default of mail_spec, so " @WW" empties the list, while
  // " -SAT" keeps all of them because they all match.
  struct row {
    const char* reject;
    const char* arguments;
    std::vector<int> expected;
  } rows[] = {
      {" <DL9XYZ", "SAT", {1, 2, 3, 5, 6, 7, 8, 9}},
      {" <DL9XYZ", "SAT \"DL9XYZ\"", {4}},     // shown when searched for
      {" -<DL9XYZ", "SAT", {4}},               // "-": only the matching ones
      {" -SAT", "SAT", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {" @WW", "SAT", {}},
  };
  for (const row& r : rows) {
    user_with("DL5AAA", "AKW", r.reject);
    as_user("DL5AAA", [&] {
      std::string out = dir(r.arguments);
      EXPECT_EQ(numbers(out), r.expected) << r.reject << " " << r.arguments << "\n" << out;
    });
  }
  // the overview leaves out a rejected board
  user_with("DL5AAA", "AKW", " SAT");
  as_user("DL5AAA", [] { EXPECT_TRUE(has(dir("MESSAGES"), "No new mails.")); });
}

TEST_F(Listing, BoardDescriptionsAndHeaders) {
  write_file("boardinf.vrn", "SAT      Satellites and space\n");
  user_with("DL5AAA", "AKW");
  as_user("DL5AAA", [] {
    std::string out = dir("SAT 1");
    EXPECT_TRUE(has(out, "Mails in SAT:\nSatellites and space\n")) << out;
    // This m is the global configuration. With altboardinfo set the description joins the heading
    // line instead of following on its own line.
    m.altboardinfo = 1;
    out = dir("SAT 1");
    EXPECT_TRUE(has(out, "Mails in SAT - Satellites and space:\n")) << out;
    // Must be reset here, because the sysop's listing further down expects the two-line heading
    // again.
    m.altboardinfo = 0;
    // only a sysop edits a description
    dir("HEADERS SAT New text");
    EXPECT_TRUE(has(dir("HEADERS"), "SAT      Satellites and space"));
  });
  as_user("DB0SYS", [] {
    dir("HEADERS SAT Amateur satellites");
    dir("HEADERS HAM Radio amateurs");
    std::string out = dir("HEADERS");
    // SAT is changed in place and HAM, which had no entry, is added behind it, so the file order
    // is kept and not sorted by name.
    EXPECT_TRUE(has(out, "SAT      Amateur satellites\nHAM      Radio amateurs\n")) << out;
    EXPECT_TRUE(has(dir("SAT 1"), "Mails in SAT:\nAmateur satellites\n"));
  }, 1);
}

TEST_F(Listing, BoardList) {
  in_task([] {
    // Fourteen leaves are too many for one line below 80 characters, which forces the continuation
    // line checked further down. X is there to test that one-character leaves are hidden.
    for (const char* leaf : {"AMSAT", "AO40", "ISS", "NOAA", "ORBITS", "SPACE", "WEATHER", "KEPS",
                             "ARISS", "CUBESAT", "LAUNCH", "GROUND", "BEACONS", "X"})
      board("SAT", leaf);
    board("/", "HAM");
    board("/", "TMP");
  });
  as_user("DL5AAA", [] {
    std::string out = dir("BOARDS");
    std::vector<std::string> lines = lines_of(out);
    bool sat = false, continued = false;
    for (const std::string& l : lines) {
      EXPECT_LT(l.size(), 80u) << l;
      if (l.rfind("SAT      / AMSAT AO40", 0) == 0) sat = true;
      if (l.rfind("         / ", 0) == 0) continued = true;
      EXPECT_EQ(l.find("TMP"), std::string::npos) << "TMP only for sysops";
      EXPECT_EQ(l.find(" X"), std::string::npos) << "one-character leaves only for sysops";
    }
    EXPECT_TRUE(sat) << out;
    EXPECT_TRUE(continued) << out;
    // HAM comes before SAT although SAT was created first, so the list is sorted. A board without
    // sub-boards is padded to eight characters and gets no slash.
    EXPECT_TRUE(has(out, "Boards:\nHAM     \nSAT      / AMSAT")) << out;
    out = dir("BOARDS SAT");
    EXPECT_TRUE(has(out, "Board              Days    Mails  Age")) << out;
    char line[80];
    // Builds the expected start of the row: the name in 18 columns, the days "  0- 30", then the
    // nine mails of SetUp in six columns. The age follows but is not compared.
    std::snprintf(line, sizeof line, "%-18s %3d-%3d%6d", "SAT", 0, 30, 9);
    EXPECT_TRUE(has(out, line)) << out;
    EXPECT_FALSE(has(out, "SAT/AMSAT")) << "sub-boards only with S";
    // The newline straight after the days shows that an empty board has neither a mail count nor
    // an age.
    std::snprintf(line, sizeof line, "%-18s %3d-%3d\n", "SAT/AMSAT", 0, 30);
    EXPECT_TRUE(has(dir("BOARDS SAT -S"), line));
  });
}

TEST_F(Listing, UsersNewsAndSent) {
  std::time_t now = nowutc();
  mail_spec p;
  p.to = "DL2XYZ";
  p.from = "DL1ABC";
  p.type = 'P';
  p.subject = "Hello Bob";
  // The times are staggered around the news mark set below: these mails are 600 seconds old, the
  // mark lies 400 seconds back and the new SAT mails are 300 seconds old. So just the SAT mails
  // count as news.
  fill("user/dl2xyz", {p}, now - 600);
  mail_spec q = p;
  q.to = "DL3XYZ";
  q.subject = "Erased one";
  // A forward line starting with "*E" marks the mail as erased. As it is the single mail of
  // DL3XYZ, DIR USERS leaves that mailbox out until -V is given.
  q.fwdline = "*E";
  fill("user/dl3xyz", {q}, now - 600);
  std::vector<mail_spec> fresh(2);
  fresh[0].subject = "Fresh 1";
  fresh[1].subject = "Fresh 2";
  fill("info/sat", fresh, now - 300);
  in_task([] {
    reindex("DL2XYZ");
    reindex("DL3XYZ");
    reindex("SAT");
  });
  user_with("DL1ABC", "AKW");
  // Set after user_with, which would overwrite it with the default.
  test_users()["DL1ABC"].newmark = static_cast<uint32_t>(now - 400);
  as_user("DL1ABC", [now] {
    std::string out = dir("USERS");
    EXPECT_TRUE(has(out, "User mailboxes with mail:\nDL2XYZ \n")) << out;
    EXPECT_TRUE(has(dir("USERS -V"), "DL2XYZ DL3XYZ \n"));
    out = dir("NEWS");
    EXPECT_TRUE(has(out, "New mails since")) << out;
    EXPECT_EQ(numbers(out), (std::vector<int>{10, 11})) << out;
    // DIR NEWS moves the session's mark up to the present. DIR MESSAGES afterwards still lists
    // eleven mails, the nine of SetUp and the two fresh ones.
    EXPECT_GE(current_session->newsince, now);
    EXPECT_EQ(numbers(dir("MESSAGES")).size(), 11u);
  });
  // the sender sees in DIR SENT that the addressee has read the mail
  as_user("DL2XYZ", [] { read("DL2XYZ"); });
  as_user("DL1ABC", [] {
    std::string out = dir("SENT");
    EXPECT_TRUE(has(out, "   1R DL1ABC Hello Bob")) << out;
    EXPECT_FALSE(has(out, "Erased one")) << out;
    // With a call, DIR SENT lists the mails from that sender instead of the user's own; DL9XYZ
    // sent just mail 4 of SAT.
    EXPECT_FALSE(has(dir("SENT DL9XYZ"), "Hello Bob"));
    EXPECT_TRUE(has(dir("SENT DL9XYZ"), "   4) DL9XYZ Sat news 4"));
  });
}

TEST_F(Listing, HeldMails) {
  mail_spec p;
  p.to = "DL2XYZ";
  p.type = 'P';
  p.subject = "Held one";
  std::string text = mail_text(p);
  // A personal mail is held by M in the second flag, where held_in_sat uses X for a bulletin.
  text.replace(text.find("|P!"), 3, "|PM");
  write_mail_file("user/dl2xyz", t0, text);
  p.to = "DL3XYZ";
  p.subject = "Not held";
  fill("user/dl3xyz", {p});
  in_task([] {
    reindex("DL2XYZ");
    reindex("DL3XYZ");
  });
  user_with("DB0SYS", "AKW");
  as_user("DB0SYS", [] {
    for (const char* sub : {"HOLD", "HOLDUSERS"}) {
      std::string out = dir(sub);
      // The user's letters are AKW, yet the addressee and the first six flags appear, so these
      // listings bring in columns of their own.
      EXPECT_TRUE(has(out, "   1) DL1ABC > DL2XYZ   PM!!!! Held one")) << sub << "\n" << out;
      EXPECT_FALSE(has(out, "Not held")) << sub << "\n" << out;
      EXPECT_FALSE(has(out, "Mails in")) << "H is forced";
    }
    // a user whose home mailbox is here is no unknown user
    test_users()["DL3XYZ"] = default_user();
    test_users()["DL3XYZ"].mybbs = "DB0TST";
    std::string out = dir("UNKNOWN");
    EXPECT_TRUE(has(out, "Held one")) << out;
    EXPECT_FALSE(has(out, "Not held")) << out;
  }, 1);
}

TEST_F(Listing, ForwardStateNotAvailableYet) {
  as_user("DL5AAA", [] {
    for (const char* sub : {"PATH", "OUTSTANDING", "DESTINATIONS", "USERS A"})
      EXPECT_EQ(dir(sub), "Not available yet.\n") << sub;
  });
}

TEST_F(Listing, MailBeacon) {
  std::time_t now = nowutc();
  // Each row after the first breaks exactly one condition for being named, so a wrong name in the
  // frame points to the check that failed.
  struct who {
    const char* call;
    int mybbsok;
    uint32_t lastlogin;
    bool named;
  } users[] = {
      {"DL2AAA", 1, 0, true},
      {"DL2BBB", 1, static_cast<uint32_t>(now), false},   // logged in since the mail came
      {"DL2CCC", 0, 0, false},                            // home mailbox only learned
      {"DL2DDD", 1, 0, false},                            // mail too old
      {"DL2EEE", 1, 0, false},                            // mail read already
  };
  for (const who& w : users) {
    test_user u = default_user();
    u.mybbs = "DB0TST.#BAY.DEU.EU";
    u.mybbsok = w.mybbsok;
    u.lastlogin = w.lastlogin;
    test_users()[w.call] = u;
    mail_spec p;
    p.to = w.call;
    p.type = 'P';
    p.readers = std::string(w.call) == "DL2EEE" ? "DL2EEE " : "";
    std::string dir = "user/" + std::string(w.call);
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With oldestbeacon at 1 a mail three days old is past the limit and one of ten minutes is
    // not.
    std::time_t t = std::string(w.call) == "DL2DDD" ? now - 3 * 86400 : now - 600;
    fill(dir, {p, p}, t);   // two unread mails: the user is named once
  }
  in_task([&] {
    for (const who& w : users) reindex(w.call);
  });
  write_file("beachead.vrn", "Mail for:\n");
  write_file("beacon.vrn", "MAIL DB0DIG\n");
  loopback_driver loop;
  driver_register(&loop);
  m.oldestbeacon = 1;
  run_as_task([] { mailbeacon(nullptr); }, tf_session);
  // The driver was registered by its address and lives on this stack, so it must be taken out
  // before the function returns, and before the assertion below can leave early.
  driver_unregister(&loop);
  ASSERT_EQ(loop.ui_sent.size(), 1u);
  EXPECT_EQ(loop.ui_sent[0].destination_path, "MAIL DB0DIG");
  // Line ends go out as "\r". The head text takes 10 bytes and the call 7, which is the len=17 in
  // the trace.
  EXPECT_EQ(loop.ui_sent[0].text, "Mail for:\rDL2AAA\r");
  EXPECT_TRUE(has(traces(), "len=17 num=1 frames=1 users=1")) << traces();
}

TEST_F(Listing, MailBeaconFrames) {
  std::time_t now = nowutc();
  std::vector<std::string> calls;
  for (int i = 0; i < 35; i++) {
    // The digit is i % 10 and the fifth character comes from i / 10, so no two calls are the same:
    // 0 gives DL0AAA and 34 gives DL4ADI.
    std::string call = "DL" + std::to_string(i % 10) + "A" + static_cast<char>('A' + i / 10) +
                       static_cast<char>('A' + i % 26);
    calls.push_back(call);
    test_user u = default_user();
    u.mybbs = "DB0TST";
    test_users()[call] = u;
    mail_spec p;
    p.to = call;
    p.type = 'P';
    std::string dir = "user/" + call;
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fill(dir, {p}, now - 600);
  }
  in_task([&] {
    for (const std::string& c : calls) reindex(c.c_str());
  });
  // No head text is written in this test, because its words would be counted as calls below.
  write_file("beacon.vrn", "MAIL\n");
  m.oldestbeacon = 1;
  loopback_driver loop;
  driver_register(&loop);
  run_as_task([] { mailbeacon(nullptr); }, tf_session);
  driver_unregister(&loop);
  // Six characters and a separator for each of 35 calls make 245 bytes, more than the 220 allowed
  // in one frame, so at least two frames are needed.
  ASSERT_GE(loop.ui_sent.size(), 2u);
  std::size_t named = 0;
  for (const auto& f : loop.ui_sent) {
    EXPECT_LE(f.text.size(), 220u) << f.text;
    std::size_t start = 0;
    for (std::size_t end; (end = f.text.find('\r', start)) != std::string::npos; start = end + 1) {
      std::string line = f.text.substr(start, end - start);
      std::size_t calls = 0;
      // Counts words by jumping behind the next blank. "DL0AAA DL1AAB" is visited at 0 and 7 and
      // ends at 13; a trailing blank adds nothing.
      for (std::size_t at = 0; at < line.size(); at = line.find(' ', at) == std::string::npos ? line.size() : line.find(' ', at) + 1)
        calls++;
      EXPECT_LE(calls, 10u) << line;
      EXPECT_LE(line.size(), 244u) << line;
      named += calls;
    }
  }
  // The sum over all frames shows that no call got lost or was sent twice where one frame ends and
  // the next begins.
  EXPECT_EQ(named, 35u);
}

}  // namespace
