// Reading: READ without number, with ranges and search texts and erased
// mails; the read list and the addressee's read mark; the read lock; NEXT;
// HEADER/KOPF with path and header lines; the read acknowledgement; the
// option words; binary parts; REPLY through the send path with "Re:"
// handling and the rep flag.
#include "store/change.h"
#include "store/reading.h"
#include "store/reply.h"

#include "store/intake.h"
#include "store/readlist_fixture.h"

namespace {

class Reading : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] {
      board("/", "SAT");
      board("/", "HAM");
    });
    std::vector<mail_spec> sat;
    for (int i = 1; i <= 9; i++) {
      mail_spec m;
      m.from = i == 4 ? "DL9XYZ" : "DL1ABC";
      m.bid = "B" + std::to_string(i) + "DB0TST";
      m.subject = "Sat news " + std::to_string(i);
      m.text = "Text of mail " + std::to_string(i) + "\n";
      sat.push_back(m);
    }
    fill("info/sat", sat);
    mail_spec p;
    p.to = "DL2XYZ";
    p.from = "DL1ABC";
    p.at = "DB0TST";
    p.type = 'P';
    p.bid = "M1DB0TST";
    p.subject = "For you";
    p.text = "Personal text\n";
    fill("user/dl2xyz", {p});
    in_task([] {
      reindex("SAT");
      reindex("DL2XYZ");
    });
  }
};

TEST_F(Reading, NewestRangeAndSearch) {
  as_user("DL5AAA", [] {
    struct row {
      std::string arguments;
      std::vector<std::string> shown, hidden;
    } rows[] = {
        {"SAT", {"Text of mail 9"}, {"Text of mail 8"}},
        {"SAT 2-3", {"Text of mail 2", "Text of mail 3", std::string(79, '-')}, {"Text of mail 4"}},
        {"SAT 5", {"Text of mail 5"}, {"Text of mail 6", std::string(79, '-')}},
        // a reversed range is no range: the newest mail is read
        {"SAT 3-2", {"Text of mail 9"}, {"Text of mail 2"}},
        // a search text matches anywhere in the index record (here the sender)
        {"SAT \"dl9xyz\"", {"Text of mail 4"}, {"Text of mail 9"}},
        {"SAT \"B7DB0\"", {"Text of mail 7"}, {"Text of mail 4"}},
        {"SAT 20-30", {"No matching mail."}, {"Text of mail"}},
        {"NOSUCH", {"Board NOSUCH not found."}, {}},
    };
    for (const row& r : rows) {
      std::string out = read(r.arguments);
      for (const std::string& s : r.shown) EXPECT_TRUE(has(out, s)) << r.arguments << "\n" << out;
      for (const std::string& s : r.hidden) EXPECT_FALSE(has(out, s)) << r.arguments << "\n" << out;
    }
    // the board read last is the default
    EXPECT_STREQ(current_session->curboard, "SAT");
    EXPECT_TRUE(has(read("3"), "Text of mail 3"));
  });
}

TEST_F(Reading, ErasedMails) {
  as_user("DL1ABC", [] {
    char arguments[] = "SAT 9";
    EXPECT_EQ(mbchange(arguments, op_erase, 0), 1);
    std::string out = read("SAT");
    EXPECT_TRUE(has(out, "Text of mail 8")) << out;
    // only erased mails in the range
    EXPECT_TRUE(has(read("SAT 9"), "Only erased mails found."));
  });
  // a sysop reads the newest record with V even when it is erased
  as_user("DB0SYS", [] {
    EXPECT_TRUE(has(read("SAT -V"), "Text of mail 9"));
    EXPECT_TRUE(has(read("SAT"), "Text of mail 8"));
  }, 1);
}

TEST_F(Reading, HeaderByOptionLetters) {
  as_user("DL5AAA", [] {
    std::string out = read("SAT 4 -Q");
    // Q: no header and no blank lines before it; the text from the line
    // after the subject
    EXPECT_EQ(out, "\nText of mail 4\n");
    out = read("SAT 4");
    std::vector<std::string> lines = lines_of(out);
    ASSERT_GE(lines.size(), 4u) << out;
    // A B D E ... of the default set: sender, addressee, size, lines, lifetime, address
    EXPECT_TRUE(has(out, "DL9XYZ > SAT")) << out;
    EXPECT_TRUE(has(out, "1 Lines 15 Bytes")) << out;
    EXPECT_TRUE(has(out, "BID : B4DB0TST")) << out;
    EXPECT_TRUE(has(out, "Subj: Sat news 4")) << out;
    // letters removed and added on the command line
    out = read("SAT 4 -A-E-I-H");
    EXPECT_FALSE(has(out, "DL9XYZ >")) << out;
    EXPECT_FALSE(has(out, "BID :")) << out;
    EXPECT_TRUE(has(out, "X-Flags: Type B Hold ! Prop ! Rep ! Cont ! Erase !")) << out;
  });
}

TEST_F(Reading, ReadMarkOfAddressee) {
  // another reader is recorded in the read list but does not set "R"
  as_user("DL5AAA", [] { read("DL2XYZ 1"); });
  EXPECT_EQ(mail_line("user/dl2xyz", 1, 3).substr(0, 14), "DL5AAA .......");
  EXPECT_EQ(record("user/dl2xyz", 1)[22], ' ');
  // the addressee with -G reads without a mark
  as_user("DL2XYZ", [] { read("DL2XYZ 1 -G"); });
  EXPECT_EQ(record("user/dl2xyz", 1)[22], ' ');
  as_user("DL2XYZ", [] {
    std::string out = read("DL2XYZ 1 -R");
    EXPECT_TRUE(has(out, "Read: DL5AAA")) << out;
    read("DL2XYZ 1");
    read("DL2XYZ 1");   // a second reading adds nothing
  });
  EXPECT_EQ(mail_line("user/dl2xyz", 1, 3).substr(0, 21), "DL5AAA DL2XYZ .......");
  EXPECT_EQ(record("user/dl2xyz", 1)[22], 'R');
  // UNREAD by the addressee takes the mark back
  as_user("DL2XYZ", [] {
    std::string out = change(op_unread, "DL2XYZ 1");
    EXPECT_TRUE(has(out, "Mail reset.")) << out;
  });
  EXPECT_EQ(record("user/dl2xyz", 1)[22], ' ');
}

TEST_F(Reading, FullReadListRecordsNobody) {
  std::string readers;
  for (int i = 0; i < 36; i++) readers += "DL" + std::to_string(i % 10) + "AA" + static_cast<char>('A' + i % 26) + " ";
  mail_spec p;
  p.to = "DL3XYZ";
  p.type = 'P';
  p.readers = readers;
  fill("user/dl3xyz", {p});
  in_task([] { reindex("DL3XYZ"); });
  std::string before = mail_line("user/dl3xyz", 1, 3);
  as_user("DL3XYZ", [] { read("DL3XYZ 1"); });
  EXPECT_EQ(mail_line("user/dl3xyz", 1, 3), before);
  EXPECT_EQ(record("user/dl3xyz", 1)[22], 'R');
}

TEST_F(Reading, ReadLock) {
  test_user owner = default_user();
  owner.readlock = 2;
  test_users()["DL2XYZ"] = owner;
  // lock 2: mails not sent by the reader stay hidden; the sender sees his own
  as_user("DL5AAA", [] { EXPECT_TRUE(has(read("DL2XYZ 1"), "No matching mail.")); });
  as_user("DL1ABC", [] { EXPECT_TRUE(has(read("DL2XYZ 1"), "Personal text")); });
  as_user("DB0SYS", [] { EXPECT_TRUE(has(read("DL2XYZ 1"), "Personal text")); }, 1);
  // lock 1: shown once the addressee has read it
  test_users()["DL2XYZ"].readlock = 1;
  as_user("DL5AAA", [] { EXPECT_TRUE(has(read("DL2XYZ 1"), "No matching mail.")); });
  as_user("DL2XYZ", [] { read("DL2XYZ 1"); });
  as_user("DL5AAA", [] { EXPECT_TRUE(has(read("DL2XYZ 1"), "Personal text")); });
}

TEST_F(Reading, Next) {
  as_user("DL5AAA", [] {
    char none[] = "";
    EXPECT_TRUE(has(output_of([&] { mbnext(none); }), "Which mail?"));
    read("SAT 7");
    char plain[] = "", back[] = "-R";
    EXPECT_TRUE(has(output_of([&] { mbnext(plain); }), "Text of mail 8"));
    EXPECT_EQ(current_session->lastnum, 8u);
    current_session->addopt = 0;
    std::string out = output_of([&] { mbnext(back); });
    EXPECT_TRUE(has(out, "Text of mail 7")) << out;
    EXPECT_EQ(current_session->lastnum, 7u);
  });
}

TEST_F(Reading, KopfShowsHeaderPathAndFromLines) {
  std::string text = mail_text([] {
    mail_spec m;
    m.bid = "K1DB0TST";
    m.subject = "With path";
    m.text = "Body line\n";
    return m;
  }());
  std::string routing =
      "With path\n"
      "R:240514/1000z @:DB0TST.#BAY.DEU.EU [Town]\n"
      "R:240514/0955z @:DB0ABC.#NRW.DEU.EU\n"
      "R:240514/0950z 1234@DB0ORG.#HH.DEU.EU\n"
      "From: DL1ABC @ DB0ORG.#HH.DEU.EU\n"
      "To:   SAT @ WW\n"
      "X-Info: No login password\n"
      "\n";
  text.replace(text.find("With path\n\n"), 11, routing);
  write_mail_file("info/ham", t0, text);
  in_task([] { reindex("HAM"); });
  as_user("DL5AAA", [] {
    std::string out = kopf("HAM 1");
    for (const char* part : {"DL1ABC", "> SAT", "#", "@ WW", "BID : K1DB0TST", "Subj: With path",
                             "Path: DB0TST<DB0ABC<DB0ORG", "Sent: R:240514/0950z 1234@DB0ORG",
                             "From: DL1ABC @ DB0ORG", "To:   SAT @ WW", "...\n"})
      EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    EXPECT_FALSE(has(out, "X-Info")) << out;
    EXPECT_FALSE(has(out, "Body line")) << out;
    // READ with H: the R: lines unchanged instead of the path
    out = read("HAM 1 -H");
    EXPECT_TRUE(has(out, "R:240514/0955z @:DB0ABC.#NRW.DEU.EU\n")) << out;
    EXPECT_FALSE(has(out, "Path:")) << out;
    EXPECT_TRUE(has(out, "Body line")) << out;
  });
}

TEST_F(Reading, ReadAcknowledgement) {
  static std::vector<std::string> generated;
  generated.clear();
  intake_hooks.genmail = [](const char* header, const char* text) { generated.push_back(std::string(header) + "|" + text); };
  mail_spec p;
  p.to = "DL4ACK";
  p.from = "DL1ABC";
  p.type = 'P';
  p.subject = "Please ack";
  p.text = "Hello\n/ack\n";
  fill("user/dl4ack", {p});
  in_task([] { reindex("DL4ACK"); });
  as_user("DL5AAA", [] { read("DL4ACK 1"); });       // not the addressee
  as_user("DL4ACK", [] { read("DL4ACK 1 -G"); });    // G: no acknowledgement
  EXPECT_TRUE(generated.empty());
  as_user("DL4ACK", [] {
    read("DL4ACK 1");
    read("DL4ACK 1");   // read already: no second one
  });
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].substr(0, generated[0].find('|')), "SA DL1ABC < DB0TST ACK:Please ack");
  EXPECT_TRUE(has(generated[0], "Your mail to DL4ACK @ WW was read on")) << generated[0];
  intake_hooks = intake_hooks_t{};
}

TEST_F(Reading, EraseQuestionAfterReading) {
  as_user("DL1ABC", [] {
    write_file("temp/yes.txt", "y\n");
    ASSERT_TRUE(redirect_input("temp/yes.txt"));
    std::string out = read("SAT 2 -N");
    EXPECT_TRUE(has(out, "Erase this mail (Y/N) ?")) << out;
    EXPECT_TRUE(has(out, "Mail erased.")) << out;
  });
  EXPECT_EQ(record("info/sat", 2)[14], 'E');
  EXPECT_EQ(mail_line("info/sat", 2, 2).substr(0, 3), "*E.");
}

TEST_F(Reading, BinaryPart) {
  std::string text = mail_text([] {
    mail_spec m;
    m.subject = "File";
    m.text = "Before\n";
    return m;
  }());
  long offset = static_cast<long>(text.size());
  std::string head = "#BIN#5#|12345#$0#f.bin\n";
  text += head + std::string(80 - head.size(), '\0') + "ABCDE";
  // the header line announces the binary offset
  std::string code = dezasc(static_cast<unsigned long>(offset), 3);
  text.replace(text.find("=!!!"), 4, "=" + code);
  write_mail_file("info/ham", t0, text);
  in_task([] { reindex("HAM"); });
  as_user("DL5AAA", [] {
    std::string out = read("HAM 1 -X");
    EXPECT_TRUE(has(out, "Before\n*** #BIN#5#|12345#$0#f.bin\n")) << out;
    EXPECT_FALSE(has(out, "ABCDE")) << out;
    out = read("HAM 1");
    EXPECT_TRUE(has(out, "#BIN#5#|12345#$0#f.bin\nABCDE")) << out;
    EXPECT_TRUE(has(out, "BIN-TX OK")) << out;
  });
}

TEST_F(Reading, ReplySubjects) {
  struct row {
    const char* old;
    int comment;
    const char* expected;
  } rows[] = {
      {"Hello", 0, "Re: Hello"},
      {"Hello", 1, "Re: DL1ABC Hello"},
      {"Re: Hello", 0, "Re^2: Hello"},
      {"RE:Hello", 0, "Re^2:Hello"},
      {"Re^2: Hello", 0, "Re^3: Hello"},
      {"re^999: x", 0, "Re^1000: x"},
      {"Re^0: x", 0, "Re: Re^0: x"},
      {"Reading", 0, "Re: Reading"},
  };
  for (const row& r : rows) {
    char out[100];
    reply_subject(r.old, "DL1ABC", r.comment, out, sizeof out);
    EXPECT_STREQ(out, r.expected) << r.old;
  }
}

TEST_F(Reading, ReplyThroughTheSendPath) {
  mail_spec p;
  p.to = "DL2XYZ";
  p.from = "DL1ABC";
  p.type = 'P';
  p.subject = "Re: Meeting?";
  p.text = "See you\n";
  fill("user/dl2xyz", {p}, t0 + 100 * slot);
  in_task([] { reindex("DL2XYZ"); });
  test_users()["DL1ABC"].mybbs = "DB0TST";   // a personal mail needs a known addressee
  as_user("DL2XYZ", [] {
    read("DL2XYZ 2");
    write_file("temp/reply.txt", "Thanks\n/EX\n");
    ASSERT_TRUE(redirect_input("temp/reply.txt"));
    std::string out = change(op_reply, "");
    EXPECT_TRUE(has(out, "Subject: Re^2: Meeting \n")) << out;
  });
  // the reply lies in the sender's mailbox, the replied mail carries rep "1"
  std::string reply = mail_line("user/dl1abc", 1, 1);
  EXPECT_EQ(reply.substr(0, 15), "DL1ABC < DL2XYZ") << reply;
  EXPECT_EQ(mail_line("user/dl1abc", 1, 4), "Re^2: Meeting ");
  EXPECT_EQ(record("user/dl2xyz", 2)[61 + 3], '1');
  as_user("DL2XYZ", [] {
    std::string out = dir("DL2XYZ -K");
    EXPECT_TRUE(has(out, "   2r")) << out;
  });
}

}  // namespace
