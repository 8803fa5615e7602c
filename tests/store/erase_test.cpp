// Erase, lifetime and change: ERASE of the last read mail and of ranges
// with other users' mails, the kill letter and the erase message of a
// forwarded bulletin, UNERASE, the erase log by its bits, remote erase
// with remerase, SETLIFETIME, FORWARD of held mails, the hold toggle, the
// check-list mark and TRANSFER through its seam.
#include "store/change.h"
#include "store/erase.h"

#include "store/hooks.h"
#include "store/readlist_fixture.h"
#include "util/time.h"

namespace {

// Exercises the commands that change stored mails, run as a given user through change() or, for
// forwarded and remote erasure, through markerased() on a record loaded by hand. Set-up stores six
// bulletins in board SAT, odd numbers from DL1ABC and even ones from DL9XYZ, gives mail 5 a
// forward line, builds the index and copies it to the check list. The tests then look wherever a
// change has to arrive: the index record, the header lines of the mail file and, where it matters,
// the check list, the erase log or a hook.
class Erase : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] { board("/", "SAT"); });
    std::vector<mail_spec> sat;
    for (int i = 1; i <= 6; i++) {
      mail_spec m;
      m.from = i % 2 ? "DL1ABC" : "DL9XYZ";
      m.bid = "B" + std::to_string(i) + "DL1ABC";
      m.subject = "Sat news " + std::to_string(i);
      if (i == 5) m.fwdline = "DB0AAA*";
      sat.push_back(m);
    }
    fill("info/sat", sat);
    in_task([] { reindex("SAT"); });
    // the check list holds the same records
    write_file("check.vrn", read_file("info/sat/list.vrn"));
  }
  // Byte 14 comes after the name, the '<' and the sender: 7 + 1 + 6 = 14. It holds '>' for a live
  // mail and the erase letter for an erased one; n counts from 1.
  static char mark(int n) { return record("info/sat", n)[14]; }
};

TEST_F(Erase, LastReadMailAndRanges) {
  as_user("DL1ABC", [] {
    EXPECT_TRUE(has(change(op_erase, ""), "Which mail? Please give its number."));
    read("SAT 3");
    EXPECT_TRUE(has(change(op_erase, ""), "Mail erased.")) << "the last read mail";
  });
  EXPECT_EQ(mark(3), 'E');
  // The mark also goes into the second header line, which keeps its width: two characters and 166
  // dots are the 168 that a reset line has.
  EXPECT_EQ(mail_line("info/sat", 3, 2), "*E" + std::string(166, '.'));
  // Mail 3 is the third record, so its entry starts at byte 2 * 128 in the copy too.
  EXPECT_EQ(read_file("check.vrn")[2 * 128 + 14], 'E') << "the check-list entry";
  // a range with mails of others: only the own ones
  as_user("DL1ABC", [] { EXPECT_TRUE(has(change(op_erase, "SAT 1-4"), "Mail erased.")); });
  // Mail 3 was erased before, and 2 and 4 belong to DL9XYZ. The range therefore changed mail 1
  // alone, which is why the answer above is in the singular.
  EXPECT_EQ(std::string() + mark(1) + mark(2) + mark(3) + mark(4), "E>E>");
  // none of them the user's own
  as_user("DL5AAA", [] {
    EXPECT_TRUE(has(change(op_erase, "SAT 1-6"), "You may only change your own mails."));
    read("SAT 2");
  });
  as_user("DL9XYZ", [] {
    std::string out = change(op_erase, "SAT 1-6");
    EXPECT_TRUE(has(out, "3 mails erased.")) << out;
  });
  // already erased: nothing left to change
  as_user("DL9XYZ", [] { EXPECT_TRUE(has(change(op_erase, "SAT 2"), "No matching mail.")); });
}

TEST_F(Erase, KillForwardedBulletinSendsEraseMessage) {
  // Static because the hook below is a lambda without captures and can reach no local variable; it
  // is cleared so that a repeated run starts empty.
  static std::vector<std::string> messages;
  messages.clear();
  store_hooks.erase_message = [](char letter, const char* bid, const char*) { messages.push_back(std::string(1, letter) + " " + bid); };
  as_user("DL1ABC", [] {
    change(op_erase, "SAT 1");      // not forwarded: no message
    change(op_erase, "SAT 5 -F");   // forwarded, killed
  });
  EXPECT_EQ(mark(1), 'E');
  EXPECT_EQ(mark(5), 'K');
  ASSERT_EQ(messages, (std::vector<std::string>{"K B5DL1ABC"}));
  // a personal mail sends none
  mail_spec p;
  p.to = "DL2XYZ";
  p.type = 'P';
  p.bid = "M1DL1ABC";
  p.fwdline = "DB0AAA*";
  fill("user/dl2xyz", {p});
  in_task([] { reindex("DL2XYZ"); });
  as_user("DL1ABC", [] { change(op_erase, "DL2XYZ 1"); });
  // The mail has a forward line like bulletin 5, but it was erased without -F: it gets E, and the
  // list of messages still holds the one from before.
  EXPECT_EQ(record("user/dl2xyz", 1)[14], 'E');
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(Erase, SysopKillOfForeignMailAsks) {
  as_user("DB0SYS", [] {
    // One line is consumed by each of the two commands below, so the first is refused and the
    // second confirmed. The input is redirected once and must stay open across both.
    write_file("temp/answers.txt", "n\ny\n");
    ASSERT_TRUE(redirect_input("temp/answers.txt"));
    std::string out = change(op_erase, "SAT 2 -F");
    EXPECT_TRUE(has(out, "Warning: Don't erase in foreign boxes")) << out;
    EXPECT_TRUE(has(out, "No matching mail.")) << "no answer: not erased\n" << out;
    EXPECT_TRUE(has(change(op_erase, "SAT 2 -F"), "Mail erased."));
  }, 1);
  EXPECT_EQ(mark(2), 'K');
}

TEST_F(Erase, UneraseKeepsForwardLineCleared) {
  lookupboard("SAT", 1);
  in_task([] {
    ASSERT_TRUE(lookupboard("SAT", 1));
    board_paths();
    std::FILE* f = preparedir("SAT", 0);
    index_record r;
    // Records count from 0 in the file, so mail 5 starts at 4 * 128. rec2head and mail_paths then
    // give the session the header and the file path that markerased works on.
    std::fseek(f, 4 * 128, SEEK_SET);
    ASSERT_EQ(std::fread(&r, sizeof r, 1, f), 1u);
    s_fclose(f);
    rec2head(r);
    char name[8] = {};
    std::memcpy(name, r.name, 7);
    mail_paths(name);
    EXPECT_EQ(markerased(erase_forwarded, 0), 1);
    EXPECT_EQ(markerased(erase_forwarded, 0), 0) << "not erased twice";
  });
  EXPECT_EQ(mark(5), 'F');
  // The flags start at byte 61, after the '|' at byte 60, so 61 + 1 is the second flag, the hold
  // mark.
  EXPECT_EQ(record("info/sat", 5)[61 + 1], 'F') << "F also sets hold";
  as_user("DL1ABC", [] { EXPECT_TRUE(has(change(op_unerase, "SAT 5"), "Mail reset.")); });
  EXPECT_EQ(mark(5), '>');
  // UNERASE resets the line to plain dots; the earlier entry DB0AAA* does not come back.
  EXPECT_EQ(mail_line("info/sat", 5, 2), std::string(168, '.'));
  EXPECT_EQ(record("info/sat", 5)[61 + 5], '!');
}

TEST_F(Erase, EraseLogBits) {
  struct row {
    unsigned eraselog;
    int sysop;
    bool logged;
    // Compared only in rows that expect a log entry; in the others the log must stay empty.
    char letter;
  } rows[] = {
      {4, 0, true, 'E'},    // a user's erase
      {4, 1, false, 'S'},   // a sysop's needs bit 2
      {2, 1, true, 'S'},
      {1, 0, false, 'E'},
      {0, 0, false, 'E'},
  };
  int n = 1;
  for (const row& r : rows) {
    unlink("trace/eraselog.vrn");
    m.eraselog = r.eraselog;
    std::string arguments = "SAT " + std::to_string(n);
    const char* who = r.sysop ? "DB0SYS" : "DL1ABC";
    // Users may erase their own mails only, so an even-numbered mail needs its sender DL9XYZ. The
    // row number doubles as the mail number, which gives every row a fresh mail.
    if (!r.sysop && n % 2 == 0) who = "DL9XYZ";
    as_user(who, [&] { change(op_erase, arguments); }, r.sysop);
    std::string log = read_file("trace/eraselog.vrn");
    EXPECT_EQ(!log.empty(), r.logged) << r.eraselog << " " << log;
    if (r.logged) {
      char expected[100];
      // For the third row this gives "DB0SYS: #S DL1ABC>SAT", blanks up to eight characters for
      // the board, and then "B3DL1ABC Sat news 3".
      std::snprintf(expected, sizeof expected, "%6s: #%c %6s>%-8s B%dDL1ABC Sat news %d", who, r.letter,
                    n % 2 ? "DL1ABC" : "DL9XYZ", "SAT", n, n);
      EXPECT_TRUE(has(log, expected)) << log;
    }
    n++;
  }
}

TEST_F(Erase, RemoteErase) {
  struct row {
    unsigned remerase;
    const char* requester;
    int result;
    // The two letters differ when a request is refused: the record keeps '>' while the log still
    // names the letter the request would have set, as in the first and last rows.
    char mark, logged;
  } rows[] = {
      {2, "DB0REQ", 0, '>', 'X'},   // BID without the requester's callsign: logged, stays
      {1, "DB0REQ", 1, 'X', 'X'},
      {2, "DL1ABC", 1, 'L', 'L'},
      {0, "DL1ABC", 0, '>', 'L'},
  };
  int n = 1;
  for (const row& r : rows) {
    unlink("trace/eraselog.vrn");
    m.remerase = r.remerase;
    // Value 1 logs remote requests; the log test above shows that it does not cover a user's own
    // erase.
    m.eraselog = 1;
    in_task([&] {
      lookupboard("SAT", 1);
      board_paths();
      std::FILE* f = preparedir("SAT", 0);
      index_record rec;
      std::fseek(f, (n - 1) * 128, SEEK_SET);
      ASSERT_EQ(std::fread(&rec, sizeof rec, 1, f), 1u);
      s_fclose(f);
      rec2head(rec);
      char name[8] = {};
      std::memcpy(name, rec.name, 7);
      mail_paths(name);
      EXPECT_EQ(markerased(erase_remote, 0, r.requester), r.result) << r.remerase << r.requester;
    });
    EXPECT_EQ(mark(n), r.mark) << r.remerase << r.requester;
    std::string log = read_file("trace/eraselog.vrn");
    EXPECT_TRUE(has(log, std::string(r.requester) + ": #" + r.logged)) << log;
    n++;
  }
}

TEST_F(Erase, SetLifetime) {
  std::time_t now = nowutc();
  mail_spec a, b;
  a.subject = "Five days old";
  b.subject = "Very old";
  b.from = a.from = "DL1ABC";
  fill("info/ham", {b}, now - 995 * 86400);
  // Filled second and younger, so this is mail 2. The extra minute puts its age just past five
  // whole days.
  fill("info/ham", {a}, now - 5 * 86400 - 60);
  in_task([] {
    board("/", "HAM");
    reindex("HAM");
  });
  as_user("DL1ABC", [] {
    // The number is the days left from today, while the record counts from the mail's date: 5 days
    // of age + 10 gives 15. For mail 1, 995 + 10 = 1005 is cut to 999.
    EXPECT_TRUE(has(change(op_lifetime, "HAM 2 # 10"), "Mail lifetime changed."));
    EXPECT_TRUE(has(change(op_lifetime, "HAM 1 # 10"), "Mail lifetime changed."));
    EXPECT_TRUE(has(change(op_lifetime, "HAM 1"), "Lifetime missing."));
    EXPECT_TRUE(has(change(op_lifetime, "HAM 1 # ten"), "Lifetime missing."));
  });
  EXPECT_EQ(record("info/ham", 2).substr(51, 3), " 15");
  EXPECT_TRUE(has(mail_line("info/ham", 2, 1), " #000 015 %")) << mail_line("info/ham", 2, 1);
  EXPECT_EQ(record("info/ham", 1).substr(51, 3), "999");
  EXPECT_TRUE(has(mail_line("info/ham", 1, 1), " #000 999 %"));
}

TEST_F(Erase, ForwardHeldPersonalMail) {
  mail_spec p;
  p.to = "DL2XYZ";
  p.from = "DL1ABC";
  p.at = "DB0TST";
  p.type = 'P';
  p.bid = "M1DL1ABC";
  std::string text = mail_text(p);
  text.replace(text.find("|P!"), 3, "|PM");   // held by the mail filter
  write_mail_file("user/dl2xyz", t0, text);
  in_task([] { reindex("DL2XYZ"); });
  as_user("DL1ABC", [] {
    EXPECT_TRUE(has(change(op_readdress, "DL2XYZ 1"), "New address missing."));
    // The mail filter's M blocks the command until -H is given. Both refusals must leave the mail
    // as it was, since the last call works on the same one.
    EXPECT_TRUE(has(change(op_readdress, "DL2XYZ 1 @ DB0NEW"), "cannot be re-addressed")) << "held";
    EXPECT_TRUE(has(change(op_readdress, "DL2XYZ 1 @ SOMEWHERE -H"), "cannot be re-addressed"))
        << "a personal mail needs a mailbox";
    std::string out = change(op_readdress, "DL2XYZ 1 @ DB0NEW.#HH.DEU.EU -H");
    EXPECT_TRUE(has(out, "Mail re-addressed.")) << out;
  });
  EXPECT_EQ(record("user/dl2xyz", 1).substr(30, 7), "@DB0NEW");
  std::string header = mail_line("user/dl2xyz", 1, 1);
  char field[40];
  // The 17 characters of the address are padded to 24, so the new header fits over the old one.
  // The index record has room for the first part, DB0NEW, alone.
  std::snprintf(field, sizeof field, "@%-24s $", "DB0NEW.#HH.DEU.EU");
  EXPECT_TRUE(has(header, field)) << header;
  EXPECT_EQ(header.size(), mail_text(p).find('\n')) << "the header line keeps its length";
}

TEST_F(Erase, HoldToggle) {
  as_user("DB0SYS", [] {
    EXPECT_TRUE(has(change(op_hold, "SAT 2-3"), "Hold flag changed on 2 mails."));
    // A mail that already has the wanted state does not count as a match; -U asks for the opposite
    // state.
    EXPECT_TRUE(has(change(op_hold, "SAT 2"), "No matching mail.")) << "held already";
    EXPECT_TRUE(has(change(op_hold, "SAT 2 -U"), "Hold flag changed."));
  }, 1);
  EXPECT_EQ(record("info/sat", 2)[62], '!');
  EXPECT_EQ(record("info/sat", 3)[62], 'X');
  EXPECT_TRUE(has(mail_line("info/sat", 3, 1), "|BX!!!")) << mail_line("info/sat", 3, 1);
}

TEST_F(Erase, TransferThroughItsSeam) {
  // No hook is set yet, so the command must answer by itself and leave mail 1 alive for the calls
  // below.
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "SAT 1 > HAM"), "Not available yet.\n"); });
  static std::string asked;
  store_hooks.mail_transfer = [](const char* arguments) {
    asked = arguments;
    // A result of 1 reports success, and the source mail is then marked as erased.
    return 1;
  };
  in_task([] { board("/", "HAM"); });
  as_user("DL1ABC", [] {
    EXPECT_TRUE(has(change(op_transfer, "SAT 1"), "Destination missing."));
    EXPECT_TRUE(has(change(op_transfer, "SAT 1 > NOSUCH"), "Board NOSUCH is not available."));
    EXPECT_TRUE(has(change(op_transfer, "SAT 1 > HAM"), "Mail transferred."));
  });
  EXPECT_EQ(asked, "HAM");
  EXPECT_EQ(mark(1), 'T') << "a moved bulletin is erased with T";
}

}  // namespace
