// Forward queues: queueing by kind and origin, the option-O order, due
// times, reading and deleting entries, compaction of erased and missing
// mails, the delivery mark, the hold log, damaged queue lines and DIR
// OUTSTANDING.
#include "forward/queues.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "forward/forward_fixture.h"
#include "util/time.h"

namespace {

// Fixture with three partners. queue() writes entries into the partners' files, and as_partner()
// reads or edits those files in a separate task under a partner's callsign. The tests can change
// the files under fwd between two such tasks.
struct Queues : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    // The order fixes the indexes: DB0AAA is fwdpartners[0] and DB0BBB fwdpartners[1], which the
    // first test relies on. DB0SRT alone has -O.
    load_fwd("DB0AAA\n     WW\nDB0BBB\n     WW\nDB0SRT\n     WW -O\n");
  }
  // Queues a mail of size bytes in board (fwdline: its partners).
  static std::string queue(const std::string& board, std::time_t t, long size,
                           const std::string& fwdline, const char* from = "", int delay = 0) {
    // The board name picks the mail type: DL1XYZ gives a personal mail, whose queue file starts
    // with u_, another name a bulletin, which goes to i_.
    std::string path = current_mail(board, t, size, fwdline, board == "DL1XYZ" ? 'P' : 'B');
    // add_fwdfile gets no mail as an argument and works on the session's current one, so
    // current_mail has to run first. The delay is in minutes.
    add_fwdfile(from, delay);
    return path;
  }
  static std::string as_partner(const char* call, const std::function<std::string()>& fn) {
    std::string out;
    in_task([&] {
      std::strcpy(current_session->call, call);
      out = fn();
    });
    return out;
  }
};

// Queue lines carry board and file name in capitals, while the paths on disk are lower case. The
// cast is needed because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST_F(Queues, BulletinsSkipTheirOriginPersonalMailsDoNot) {
  in_task([] {
    std::string b = upper(queue("SAT", t0, 100, "DB0AAA DB0BBB NOPART DUMMY ", "DB0AAA"));
    std::string p = upper(queue("DL1XYZ", t0 + slot, 200, "DB0AAA DB0BBB ", "DB0AAA"));
    EXPECT_EQ(read_file("fwd/i_db0bbb.vrn"), b + " 100\n");
    EXPECT_FALSE(file_exists("fwd/i_db0aaa.vrn"));
    EXPECT_EQ(read_file("fwd/u_db0aaa.vrn"), p + " 200\n");
    EXPECT_EQ(read_file("fwd/u_db0bbb.vrn"), p + " 200\n");
    // DB0AAA was given one mail and DB0BBB two, yet both show 2: pending is not a count of
    // entries.
    EXPECT_EQ(fwdpartners[0].pending, 2);
    EXPECT_EQ(fwdpartners[1].pending, 2);
    EXPECT_FALSE(file_exists("fwd/i_nopart.vrn"));
  });
}

TEST_F(Queues, OptionOKeepsTheQueueSortedBySize) {
  in_task([] {
    std::string a = upper(queue("SAT", t0, 100, "DB0SRT "));
    std::string c = upper(queue("SAT", t0 + slot, 300, "DB0SRT "));
    std::string b = upper(queue("SAT", t0 + 2 * slot, 200, "DB0SRT "));
    // Sizes arrive as 100, 300, 200, 300. The 200 has to move in before the first 300, and the
    // second 300 goes behind its equal, so ties keep arrival order.
    std::string d = upper(queue("SAT", t0 + 3 * slot, 300, "DB0SRT "));
    EXPECT_EQ(read_file("fwd/i_db0srt.vrn"),
              a + " 100\n" + b + " 200\n" + c + " 300\n" + d + " 300\n");
    EXPECT_FALSE(file_exists("fwd/i-db0srt.vrn"));
  });
}

TEST_F(Queues, DueTimesDeleteMarksAndCompaction) {
  std::string later, now1, now2;
  in_task([&] {
    later = upper(queue("SAT", t0, 100, "DB0AAA ", "", 30));
    now1 = upper(queue("SAT", t0 + slot, 100, "DB0AAA "));
    now2 = upper(queue("SAT", t0 + 2 * slot, 100, "DB0AAA "));
    std::string q = read_file("fwd/i_db0aaa.vrn");
    // The delayed entry was queued first, so it is the first line: name, size, due time. The
    // number behind the second blank is the due time, here 30 minutes or 1800 seconds ahead.
    long due = std::atol(q.substr(q.find(' ', q.find(' ') + 1) + 1).c_str());
    EXPECT_NEAR(due, nowutc() + 1800, 5);
  });
  EXPECT_EQ(as_partner("DB0AAA", [] {
              auto e = entries("DB0AAA", 'i');
              return e.size() == 2 ? e[0] + "," + e[1] : std::to_string(e.size());
            }),
            now1 + "," + now2);
  // The callsign carries an SSID, yet the entry is deleted from the queue of DB0AAA.
  as_partner("DB0AAA-3", [&] {
    delfwdlistentry(now1.c_str());
    return std::string();
  });
  // A deleted entry keeps its line: a blank replaces the first character, which is why the search
  // uses the name from its second character on.
  EXPECT_NE(read_file("fwd/i_db0aaa.vrn").find("\n " + now1.substr(1) + " 100\n"), std::string::npos);
  // the erased mail is dropped by compaction and the deleted line with it
  std::string file = "info/sat/" + lower_name(t0 + 2 * slot);
  std::string text = read_file(file);
  // The character after the first newline opens the forward line; a '*' there marks the mail as
  // erased.
  text[text.find('\n') + 1] = '*';
  write_file(file, text);
  EXPECT_EQ(as_partner("DB0AAA", [] { return std::to_string(entries("DB0AAA", 'i').size()); }), "0");
  std::string left = read_file("fwd/i_db0aaa.vrn");
  EXPECT_EQ(left.rfind(later + " 100 ", 0), 0u) << left;
  EXPECT_EQ(left.find('\n'), left.size() - 1) << left;
  // deleting the only live entry deletes the file
  as_partner("DB0AAA", [&] {
    delfwdlistentry(later.c_str());
    return std::string();
  });
  EXPECT_FALSE(file_exists("fwd/i_db0aaa.vrn"));
}

TEST_F(Queues, MissingMailsAndBoardsAreDropped) {
  in_task([] {
    queue("SAT", t0, 100, "DB0AAA ");
    queue("SAT", t0 + slot, 100, "DB0AAA ");
  });
  unlink(("info/sat/" + lower_name(t0)).c_str());
  append_file("fwd/i_db0aaa.vrn", "NOBOARD/ABCDEFG 10\n");
  auto got = as_partner("DB0AAA", [] {
    auto e = entries("DB0AAA", 'i');
    std::string all;
    for (auto& x : e) all += x + ";";
    return all;
  });
  EXPECT_EQ(got, upper("SAT/" + lower_name(t0 + slot)) + ";");
  EXPECT_EQ(read_file("fwd/i_db0aaa.vrn"), upper("SAT/" + lower_name(t0 + slot)) + " 100\n");
}

TEST_F(Queues, DamagedQueueLines) {
  in_task([] { queue("SAT", t0, 100, "DB0AAA "); });
  std::string good = read_file("fwd/i_db0aaa.vrn");
  // control bytes, an over-long line, short trash and a torn last line
  std::string bad = "\x01\x02\x03\n" + std::string(300, 'Z') + "\nSAT/\n\n" + good + "SAT/ABC";
  // Steps of 7 cut the file at many points. A cut may cost the entry, but whatever is returned
  // must be the whole name.
  for (std::size_t n = 0; n <= bad.size(); n += 7) {
    write_file("fwd/i_db0aaa.vrn", bad.substr(0, n));
    std::string got = as_partner("DB0AAA", [] {
      auto e = entries("DB0AAA", 'i');
      return e.empty() ? std::string() : e[0];
    });
    if (!got.empty()) {
      EXPECT_EQ(got + " 100\n", good);
    }
  }
  write_file("fwd/i_db0aaa.vrn", bad);
  as_partner("DB0AAA", [] { return std::to_string(entries("DB0AAA", 'i').size()); });
  std::string after = read_file("fwd/i_db0aaa.vrn");
  EXPECT_NE(after.find(good), std::string::npos);
  EXPECT_EQ(after.find(std::string(300, 'Z')), std::string::npos);
}

TEST_F(Queues, EraseLinesAndUserForwarding) {
  // Five lines, two results: the one with the leading blank is deleted, the repeated erase request
  // is reported once, and the short one is dropped.
  write_file("fwd/m_db0aaa.vrn", "E DL1ABC ERASE1\n E deleted line\nE DL1ABC ERASE1\nshort\nM HOME LINE xx\n");
  EXPECT_EQ(as_partner("DB0AAA", [] {
              auto e = entries("DB0AAA", 'm');
              return e.size() == 2 ? e[0] + "|" + e[1] : std::to_string(e.size());
            }),
            "E DL1ABC ERASE1|M HOME LINE xx");
  // a user's marked mails: index records whose mark is '>'
  in_task([] {
    current_mail("DL1XYZ", t0, 10, "", 'P');
    appenddirlist();
    EXPECT_EQ(getfwdlistentry("DL1XYZ", 'c', 1, nullptr, 0), 1);
    EXPECT_EQ(entries("DL1XYZ", 'x'), std::vector<std::string>{upper("DL1XYZ/" + lower_name(t0))});
  });
}

TEST_F(Queues, MarkfwdMarksThePartnersOwnWord) {
  in_task([] {
    // DB0ABC is also the start of DB0ABCD, so a plain text search would mark the wrong word. The
    // SSID in DB0ABC-2 must not hinder the match.
    current_mail("SAT", t0, 10, "DB0ABCD DB0ABC DB0XY ");
    std::strcpy(current_session->call, "DB0ABC-2");
    markfwd();
    markfwd();   // a second delivery changes nothing
    std::strcpy(current_session->call, "DB0XY");
    markfwd();
    std::string text = read_file(current_session->mailpath);
    std::string line = text.substr(text.find('\n') + 1, 168);
    // The three words take 8 + 7 + 6 = 21 characters and 147 dots fill the field up to 168. The
    // mark replaces a blank, so the length does not change.
    EXPECT_EQ(line, "DB0ABCD DB0ABC*DB0XY*" + std::string(147, '.'));
  });
}

TEST_F(Queues, HoldLogAndNotice) {
  static std::string notice;
  intake_hooks.genmail = [](const char* header, const char* text) { notice = std::string(header) + "|" + text; };
  in_task([] {
    current_mail("DL1XYZ", t0, 10, "", 'P');
    session_t* s = current_session;
    std::strcpy(s->call, "DB0AAA");
    std::strcpy(s->mail.at, "DB0ZZZ");
    std::strcpy(s->mail.bid, "1234DB0TST");
    std::strcpy(s->mail.subject, "Hello");
    s->mail.flags[fl_hold] = 'L';
    s->personal = 1;
    add_hold("fwd loop", 1);
  });
  intake_hooks.genmail = nullptr;
  std::string log = read_file("trace/sfhold.vrn");
  EXPECT_NE(log.find(" #L DB0AAA:DL1ABC > DL1XYZ @ DB0ZZZ $1234DB0TST fwd loop\r\n"), std::string::npos) << log;
  EXPECT_EQ(notice,
            "SP DL1ABC < DB0TST HOLD: Your mail for DL1XYZ|Your msg for DL1XYZ @ DB0ZZZ $1234DB0TST "
            "could\nnot be forwarded from DB0TST to DB0AAA.\nReason: fwd loop.\n");
}

TEST_F(Queues, DueCheckAndOutstanding) {
  std::string all(24, 'A');
  load_fwd("DB0AAA " + all + " DB0AAA-8\n     WW\nDB0BBB\n     WW\n");
  in_task([] {
    queue("SAT", t0, 1234, "DB0AAA ");
    session_t* s = current_session;
    std::strcpy(s->call, "DB0AAA");
    s->sendmode = 1;
    EXPECT_EQ(chkforward("DB0AAA"), 1);
    EXPECT_EQ(chkforward("DB0BBB"), 0);
    s->sendmode = 0;
    s->range.first = 1;
    s->range.last = 65535;
    std::string out = output_of([] { outstanding(""); });
    EXPECT_NE(out.find("\nForward queue of DB0AAA:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   1"), std::string::npos) << out;
    EXPECT_NE(out.find("   1) DL1ABC > SAT "), std::string::npos) << out;
    EXPECT_EQ(output_of([] { outstanding("I"); }), out);
    EXPECT_EQ(output_of([] { outstanding("U"); }), "");
    EXPECT_EQ(output_of([] { outstanding("NOPART"); }), "Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
  });
}
