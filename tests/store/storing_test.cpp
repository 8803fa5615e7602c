// Text entry and storing: the end markers and the abort of each way a mail
// arrives, long lines and raw bytes, the routing header of forwarded mail
// (addresses learned, lifetime, sender and addressee lines, loops), content
// marks and binary parts, the notices after storing, the mail filter, and
// a process killed at every step of storing (invariants of storing.cpp).
#include "store/storing.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <filesystem>
#include "kernel/hooks.h"
#include "store/intake_fixture.h"
#include "store/commit.h"
#include "store/rebuild.h"
#include "store/startcheck.h"
#include "store/textentry.h"
#include "util/mailname.h"

namespace {

// Adds decoders for index fields and two session set-ups to the sending fixture. The set-ups are
// passed to send() as its last argument.
class Storing : public SendHome {
 protected:
  static int lines_of(const index_record& r) { return static_cast<int>(ascdez(r.lines, 2)); }
  // The three-byte size field holds a code, not a byte count: ascdez reads the digits and
  // sizevalue turns the result into bytes.
  static long size_of(const index_record& r) {
    return static_cast<long>(sizevalue(static_cast<uint32_t>(ascdez(r.size, 3))));
  }
  static std::string subject_of(const index_record& r) { return field(r.subject, sizeof r.subject); }
  // An import runs under the mailbox's own call, DB0TST, with sysop rights. The tests need all
  // three settings to reach the rules for imported text.
  static void import_session() {
    std::strcpy(current_session->via, "Import");
    std::strcpy(current_session->call, "DB0TST");
    current_session->sysop = 1;
  }
  static void sfwd_session() { current_session->sendmode = 2; }
};

// Each row is typed as a private mail to the same user. The stored text, the line count and the
// size in the index must all agree with what was typed before the end marker.
TEST_F(Storing, EndMarkersOfTypedText) {
  const std::string long_line = std::string(1000, 'L') + "\n";
  // The space after \x02 ends the hex escape; without it the "b" of "bytes" would be read as
  // another hex digit.
  std::string raw = "\x80\x9f\xa0\xff\x01\x02 bytes\n";
  struct row {
    std::string input;
    std::string text;
    int lines;
  };
  // A marker at the end of a line is cut off and the rest of the line is kept: "last nnnn" becomes
  // "last " and still counts, giving 2 lines. A marker alone on its line adds nothing. A carriage
  // return inside a line becomes a line end, so "a\rb" counts as 2 lines and 4 bytes.
  const row rows[] = {
      {"one\ntwo\n/ex\nafter\n", "one\ntwo\n", 2},
      {"one\n/EX\n", "one\n", 1},
      {"one\nlast nnnn\n", "one\nlast \n", 2},
      {"one\nNNNN\n", "one\n", 1},
      {"one\nbye ***END\n", "one\nbye \n", 2},
      {"one\ntwo\x1a\n", "one\ntwo\n", 2},
      {"one\n\x1a\n", "one\n", 1},
      {"one\n/EX more\nNnnn\n", "one\n/EX more\nNnnn\n", 3},   // no marker: the input ends the text
      {"//echo on\n/ex\n", "\\/echo on\n", 1},
      {"a\rb\n/ex\n", "a\nb\n", 2},
      {long_line + "/ex\n", long_line, 1},
      {raw + "/ex\n", raw, 1},
  };
  std::size_t n = 0;
  for (const row& r : rows) {
    sent got = send("SP DL1XYZ Hi", r.input);
    ASSERT_EQ(got.rc, 1);
    auto recs = records("user/dl1xyz/list.vrn");
    // The mails pile up in one mailbox, so the index must grow by exactly one record per row. The
    // newest mail is then number n - 1, which the next check relies on.
    ASSERT_EQ(recs.size(), ++n) << r.input << got.out;
    EXPECT_EQ(text_of(mail_of("user/dl1xyz", n - 1)), r.text) << r.input;
    EXPECT_EQ(lines_of(recs.back()), r.lines) << r.input;
    EXPECT_EQ(size_of(recs.back()), static_cast<long>(r.text.size())) << r.input;
  }
}

TEST_F(Storing, AbortsAndTheMarkersOfOtherWaysIn) {
  // "/ab" works in either case on a line of its own, while Ctrl-X aborts even in the middle of a
  // line. T10 is text 10 of the test language file, in which nearly every text is just its number.
  for (const char* input : {"one\n/ab\nmore\n/ex\n", "one\n/AB\n", "one\nstop\x18 here\n/ex\n"}) {
    sent got = send("SP DL1XYZ Hi", input);
    EXPECT_NE(got.out.find("T10"), std::string::npos) << input << got.out;
    EXPECT_FALSE(exists("user/dl1xyz/list.vrn")) << input;
  }
  // no mail file is left behind either
  EXPECT_EQ(std::system("test -z \"$(ls user/dl1xyz)\""), 0);
  // a partner's "/ab" and "/ex" are text; only Ctrl-Z ends
  send("SP DL1XYZ < DL1ABC $F1", "Title\n/ab\n/ex\nnnnn\nmore\x1a\n", forwarding);
  // The title is taken from the first line and is not part of the text. Ctrl-Z ends the mail, but
  // the word before it stays and gets its line end.
  EXPECT_EQ(text_of(mail_of("user/dl1xyz", 0)), "/ab\n/ex\nnnnn\nmore\n");
  // an import ends with a line "nnnn" only, and may end without it
  send("SP DL1XYZ < DB0TST Notice", "/EX\nline nnnn\nnnnn\nimpdel\n", import_session);
  // "line nnnn" stays whole, because an import compares the entire line with the marker. The
  // "impdel" after the marker does not reach the mail.
  EXPECT_EQ(text_of(mail_of("user/dl1xyz", 1)), "/EX\nline nnnn\n");
  sent cut = send("SP DL1XYZ < DB0TST Notice", "line one\nline two", import_session);
  EXPECT_EQ(cut.rc, 1);
  // The input stops without a line end, and storing adds one.
  EXPECT_EQ(text_of(mail_of("user/dl1xyz", 2)), "line one\nline two\n");
  // ".attach" is the sysop's typed command, not a line of an import
  send("SP DL1XYZ < DB0TST Notice", ".attach /etc/passwd\nnnnn\n", import_session);
  EXPECT_EQ(text_of(mail_of("user/dl1xyz", 3)), ".attach /etc/passwd\n");
  // One forwarded mail and three imports make four records; the aborted entries left none.
  EXPECT_EQ(records("user/dl1xyz/list.vrn").size(), 4u);
}

TEST_F(Storing, TheRoutingHeaderOfAForwardedMail) {
  // Static, so that the hooks below can use it without capturing anything. It outlives a run of
  // the test and is therefore cleared first.
  static std::vector<std::string> learned;
  learned.clear();
  // Notes each R: line with its position counted from the top and a flag that is 1 for the last
  // one, where the mail came from.
  intake_hooks.update_hadr = [](const char* line, int hops, int origin) {
    learned.push_back(std::string(line) + "|" + std::to_string(hops) + "|" + std::to_string(origin));
  };
  intake_hooks.set_name = [](const char* call, const char* name) {
    learned.push_back(std::string("name ") + call + " " + name);
  };
  intake_hooks.home_mailbox = [](const char* call, const char* address, std::time_t, const char*, int l) {
    learned.push_back(std::string("home ") + call + " " + address + " " + std::to_string(l));
  };
  const std::string r1 = "R:240514/0900z @:DB0AAA.#NRW.DEU.EU";
  const std::string r2 = "R:240514/0800z @:DB0BBB.#HH.DEU.EU LT:007";
  sent got = send("SB SAT @ WW < DL1XYZ $FB1",
                  "Title\n" + r1 + "\n" + r2 + "\nde DL1XYZ (Karl Heinz)\nto: SAT @ WW\nbody\n\x1a\n",
                  forwarding);
  ASSERT_EQ(got.rc, 1) << got.out;
  ASSERT_EQ(learned.size(), 4u);
  EXPECT_EQ(learned[0], r1 + "|1|0");
  EXPECT_EQ(learned[1], r2 + "|2|1");
  EXPECT_EQ(learned[2], "name DL1XYZ Karl Heinz");
  // The sender's home mailbox is taken from the last R: line, DB0BBB, and not from DB0AAA, which
  // passed the mail on.
  EXPECT_EQ(learned[3], "home DL1XYZ DB0BBB.#HH.DEU.EU 1");
  auto recs = records("info/sat/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(lines_of(recs[0]), 3);   // the R: lines do not count
  // The index holds the mailbox's own lifetime of 30 days, whereas the mail's header line carries
  // both values: 007 from the LT: field and 030.
  EXPECT_EQ(std::atoi(field(recs[0].lifetime, 3).c_str()), 30);
  std::string mail = mail_of("info/sat");
  EXPECT_NE(mail.find(" #007 030 "), std::string::npos) << mail.substr(0, 120);
  const std::string own = "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n";
  // This mailbox puts its own R: line above the ones received, so the newest station stands first,
  // and the received lines are kept unchanged.
  EXPECT_NE(mail.find(own + r1 + "\n" + r2 + "\nde DL1XYZ"), std::string::npos);
  // The sender and addressee named in the text match the command line, so no contradiction is
  // logged.
  EXPECT_FALSE(exists("trace/swap.vrn"));
}

TEST_F(Storing, ForwardedBulletinsThatContradictTheirHeader) {
  struct row {
    const char* text;
    const char* logged;   // tail of the swap.vrn line, "" none
  };
  // Each text is compared with the command "SB SAT @ WW < DL1XYZ". The first four rows differ in
  // sender, board or region, or name a sender but no addressee. In the fifth the suffix -5 is
  // ignored and everything matches; the last makes no statement, so there is nothing to
  // contradict.
  const row rows[] = {
      {"de DL2OTH\nto: SAT\n", " from: DL2OTH"},
      {"from: DL1XYZ@DB0AAA to: OTHER @ WW\n", " to: OTHER"},
      {"fm DL1XYZ\nto SAT @ EU\n", " @: EU"},
      {"de DL1XYZ\nno addressee here\n", " from: DL1XYZ to: not found"},
      {"DE: DL1XYZ-5 to: SAT @ WW\n", ""},
      {"hello\n", ""},
  };
  int bid = 0;
  for (const row& r : rows) {
    unlink("trace/swap.vrn");
    // A new BID for each row ($SW1, $SW2 and so on) keeps the mails from being refused as already
    // known.
    std::string line = "SB SAT @ WW < DL1XYZ $SW" + std::to_string(++bid);
    sent got = send(line, std::string("Title\nR:240514/0900z @:DB0AAA\n") + r.text + "\x1a\n", forwarding);
    ASSERT_EQ(got.rc, 1);
    auto recs = records("info/sat/list.vrn");
    std::string swap = read_file("trace/swap.vrn");
    if (*r.logged) {
      std::string start = "DL1XYZ>SAT     @WW~DL1ABC$SW" + std::to_string(bid);
      EXPECT_NE(swap.find(start), std::string::npos) << r.text << swap;
      // The line end belongs to the searched text, which proves that nothing follows the logged
      // difference.
      EXPECT_NE(swap.find(std::string(r.logged) + "\r\n"), std::string::npos) << r.text << swap;
      // A contradicting bulletin is still stored, but with a lifetime of 2 days in place of the
      // usual 30.
      EXPECT_EQ(std::atoi(field(recs.back().lifetime, 3).c_str()), 2) << r.text;
    } else {
      EXPECT_EQ(swap, "") << r.text;
      EXPECT_EQ(std::atoi(field(recs.back().lifetime, 3).c_str()), 30) << r.text;
    }
  }
}

TEST_F(Storing, ABulletinThatPassedHereIsALoop) {
  // The second R: line bears this mailbox's own address, which is what marks the bulletin as
  // having been here before.
  const std::string text =
      "Title\nR:240514/0900z @:DB0AAA\nR:240513/0900z @:DB0TST.#BAY.DEU.EU\nbody\n\x1a\n";
  send("SB SAT @ WW < DL1XYZ $LOOP1", text, forwarding);
  EXPECT_FALSE(exists("info/sat/list.vrn"));
  EXPECT_NE(traces().find("loop DL1XYZ>SAT@WW $LOOP1"), std::string::npos);
  // this mailbox's own copy coming back from its own session is no loop
  send("SB SAT @ WW < DL1XYZ $LOOP2", text, [] {
    forwarding();
    // Must come after forwarding(), so that the mailbox's own call is the one in effect. The BID
    // is a new one, so only the loop rule decides.
    std::strcpy(current_session->call, "DB0TST");
  });
  EXPECT_EQ(records("info/sat/list.vrn").size(), 1u);
}

TEST_F(Storing, UserStoreAndForwardDropsTheRoutingLines) {
  sent got = send("SP DL1XYZ < DL1ABC $S1",
                  "Title\nR:240514/0900z @:DB0AAA\nR:240514/0800z @:DB0BBB\nHello\nR: not routing\n\x1a\n",
                  sfwd_session);
  ASSERT_EQ(got.rc, 1) << got.out;
  EXPECT_EQ(got.out.substr(0, 3), "OK\n");
  // Only the R: lines at the head of the mail are dropped. Once "Hello" has begun the text, a line
  // starting with "R:" is ordinary text.
  EXPECT_EQ(text_of(mail_of("user/dl1xyz")), "Hello\nR: not routing\n");
}

TEST_F(Storing, ContentMarks) {
  const std::string go7 = " go_7+. 001 of 001 test.txt 0000123 ABCD (7PLUS v2.1) ...............\n";
  ASSERT_EQ(go7.size(), 70u);
  // 62 + 3 + 4 characters and the line end make 70, the same length as the bad line, so only the
  // content check can tell them apart. "ABCD" is a separate literal because its letters would
  // otherwise extend the last hex escape.
  std::string good = std::string(62, 'A') + "\xb0\xb1\xb2" + "ABCD\n";   // passes the line check
  std::string bad = std::string(69, 'A') + "\n";
  const std::string stop7 = " stop_7+. (test.7pl)\n";
  struct row {
    std::string text;
    const char* tag;
  };
  // The marks depend on how lines begin: "plain <HTML>" gets no tag, while a 7PLUS block is found
  // even after an introductory line.
  const row rows[] = {
      {"<HTML>\n<p>hi</p>\n", "(html) "},
      {"intro\n" + go7 + good + good + stop7, "(7+) "},
      {" go_info. test.info\ninfo\n stop_info.\n", "(7inf) "},
      {" go_text. test.txt\ntext\n stop_text.\n", "(7txt) "},
      {"plain <HTML>\n", ""},
  };
  for (const row& r : rows) {
    // Removing the board leaves each row with exactly one record, so recs[0] is always the mail
    // just sent.
    std::system("rm -rf info/sat");
    sent got = send("SB SAT Hi", r.text + "/ex\n");
    auto recs = records("info/sat/list.vrn");
    ASSERT_EQ(recs.size(), 1u) << r.text << got.out;
    EXPECT_EQ(subject_of(recs[0]), std::string(r.tag) + "Hi") << r.text;
  }
  // a damaged 7PLUS block: a typing user is told, a forwarded bulletin is
  // refused or kept as the parameter savebroken says
  const std::string damaged = go7 + good + bad + stop7;
  std::system("rm -rf info/sat");
  sent typed = send("SB SAT Hi", damaged + "/ex\n");
  EXPECT_NE(typed.out.find("Sorry, this 7+ file is not correct!\n"), std::string::npos) << typed.out;
  EXPECT_FALSE(exists("info/sat/list.vrn"));
  // savebroken is still 0 from the fixture here, so the damaged bulletin is refused and logged.
  // With the value 2 below, it is stored under the tag "(7-) ".
  send("SB SAT @ WW < DL1XYZ $B7A", "Title\n" + damaged + "\x1a\n", forwarding);
  EXPECT_FALSE(exists("info/sat/list.vrn"));
  EXPECT_NE(read_file("trace/rejlog.vrn").find("$B7A          bad 7+"), std::string::npos);
  m.savebroken = 2;
  // The BID differs from the refused one, so the outcome depends on savebroken alone.
  send("SB SAT @ WW < DL1XYZ $B7B", "Title\n" + damaged + "\x1a\n", forwarding);
  auto recs = records("info/sat/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(subject_of(recs[0]), "(7-) Title");
}

TEST_F(Storing, BinaryParts) {
  // The length is given because the data begins with a NUL, where a plain C string would end.
  // Ctrl-Z and line ends inside must not end or change a part whose length is announced.
  std::string bytes("\x00\x1a\n\r\xffPAYLOAD\x00\x01", 13);
  crc16s c;
  c.add(bytes.data(), bytes.size());
  char header[64];
  std::snprintf(header, sizeof header, "#BIN#%zu#|%05u#$1234ABCD#pic.bin\n", bytes.size(), c.value());
  // The part ends by its announced length, and the mail ends with it: the "DIR" that follows does
  // not appear in the file, as the last comparison of the mail shows.
  sent got = send("SP DL1XYZ Picture", std::string("Look:\n") + header + bytes + "DIR\n");
  EXPECT_NE(got.out.find("#OK#\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("BIN-RX OK"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("13 Bytes, T7"), std::string::npos) << got.out;
  auto recs = records("user/dl1xyz/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(subject_of(recs[0]), "(BIN) Picture");
  // The index counts only the 13 bytes of the part, without the "Look:" line or the header.
  EXPECT_EQ(size_of(recs[0]), 13);
  std::string mail = mail_of("user/dl1xyz");
  std::size_t at = mail.find("Look:\n");
  ASSERT_NE(at, std::string::npos);
  std::size_t offset = at + 6;
  EXPECT_EQ(mail.substr(offset, std::strlen(header)), header);
  // The header occupies a fixed field of 80 bytes in the file, though it is only 33 characters
  // long here. The data starts right behind that field and runs to the end of the file.
  EXPECT_EQ(mail.substr(offset + 80), bytes);
  // a forwarded part with a wrong CRC is kept and logged; a partner that
  // may not send binary parts gets its "#BIN#" line stored as text
  intake_hooks.fwd_binary = [] { return 1; };
  // Adding one gives a CRC that is sure to be wrong; the mask wraps 65535 to 0 so that the value
  // still fits 16 bits.
  std::snprintf(header, sizeof header, "#BIN#%zu#|%05u\n", bytes.size(), (c.value() + 1) & 0xFFFF);
  send("SP DL1XYZ < DL1ABC $BIN2", std::string("Title\n") + header + bytes + "\x1a\n", forwarding);
  recs = records("user/dl1xyz/list.vrn");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(subject_of(recs[1]), "(BIN) Title");
  EXPECT_NE(read_file("trace/rejlog.vrn").find("$BIN2         bin crc"), std::string::npos);
  intake_hooks.fwd_binary = nullptr;
  send("SP DL1XYZ < DL1ABC $BIN3", "Title\n#BIN#5\nabc\n\x1a\n", forwarding);
  // The line is stored with a space in front, so it no longer begins with the "#BIN#" marker.
  EXPECT_EQ(text_of(mail_of("user/dl1xyz", 2)), " #BIN#5\nabc\n");
}

// Calls of the hooks after storing, in order.
std::vector<std::string> happened;

TEST_F(Storing, WhatFollowsTheStoring) {
  happened.clear();
  kernel_hooks.conv_message = [](session_t* s, const char* from, const char* text) {
    // The first byte of the sender argument is noted as a number, since it is the control
    // character 1 and would not show in the expected text.
    happened.push_back(std::string("talk ") + s->call + " " + std::to_string(from[0]) + " " + text);
  };
  intake_hooks.add_fwdfile = [](const char* from, int delay) {
    happened.push_back(std::string("queue ") + from + " " + std::to_string(delay));
  };
  // The delay of 600 reaches the queue as 10, that is 600 / 60.
  intake_hooks.get_fdelay = [](const char*) { return 600L; };
  intake_hooks.inc_mailsto = [](const char* c) { happened.push_back(std::string("to ") + c); };
  intake_hooks.inc_mailsfrom = [](const char* c) { happened.push_back(std::string("from ") + c); };
  intake_hooks.user_forward = [](const char* c) { happened.push_back(std::string("ufwd ") + c); };
  intake_hooks.scan_wp = [] { happened.push_back("wp"); };
  intake_hooks.genmail = [](const char* h, const char* t) {
    happened.push_back(std::string("mail ") + h + "|" + t);
  };
  intake_hooks.tellresp = [] { happened.push_back("tellresp"); };
  // Shared by the two tasks below: the addressee's task keeps its session open until the sender
  // sets this. It is static so that the task function needs no capture.
  static bool done;
  done = false;
  unsigned long stored = 0;
  in_task([&] {
    // the addressee is logged in with a session of his own
    t_start(tf_session, 0, [](char*) {
      std::strcpy(current_session->call, "DL1XYZ");
      while (!done && t_delay(20)) {}
    }, "addressee");
    // Gives the other task its turn, so that DL1XYZ is already logged in when the mail is stored.
    // Without it there might be nobody to notify.
    t_yield(y_always);
    session_t* s = current_session;
    s->sendmode = 0;
    s->mail.flags[fl_type] = 'P';
    // The "/ACK" line requests a confirmation, which appears below as the generated mail back to
    // DL1ABC.
    write_file("temp/in.txt", "Please confirm\n/ACK\n/ex\n");
    ASSERT_TRUE(redirect_input("temp/in.txt"));
    printed([] { mbsend("DL1XYZ Hi", 1); });
    stored = s->storecount;
    done = true;
  });
  // This hook is not in the set that StoreHome clears, so it is taken back here before another
  // test runs.
  kernel_hooks.conv_message = nullptr;
  EXPECT_EQ(stored, 1u);
  std::string all;
  for (const std::string& h : happened) all += h + "\n";
  // Has to stop the test on a mismatch, because the checks below index up to happened[6].
  ASSERT_EQ(happened.size(), 7u) << all;
  EXPECT_EQ(happened[0], "queue DL1ABC 10");
  EXPECT_EQ(happened[1], "to DL1XYZ");
  EXPECT_EQ(happened[2], "from DL1ABC");
  EXPECT_EQ(happened[3], "talk DL1XYZ 1 DL1XYZ 1");
  EXPECT_EQ(happened[4], "ufwd DL1XYZ");
  const std::string ack = "mail SA DL1ABC < DB0TST ACK:Hi|DL1XYZ @ DB0TST.#BAY.DEU.EU acknowledged (";
  // Only the start is compared, as the text after the opening bracket is not fixed by this test.
  EXPECT_EQ(happened[5].rfind(ack, 0), 0u)
      << happened[5];
  EXPECT_EQ(happened[6], "wp");
  // the board of a bulletin remembers its newest mail; a hold mark set by
  // the queueing reaches file and index; a TELL request delivered here
  // starts the responder
  happened.clear();
  intake_hooks.add_fwdfile = [](const char* from, int delay) {
    happened.push_back(std::string("queue ") + from + " " + std::to_string(delay));
    // Sets the mark as a side effect of queueing, after the text has been received. Finding it in
    // the index and in the mail file shows that both are written with the later state.
    current_session->mail.flags[fl_hold] = 'H';
  };
  send("SB SAT Hi", "text\n/ex\n");
  int sat = findboard("SAT");
  ASSERT_GE(sat, 0);
  EXPECT_GT(tree[sat].lastmail, 0);
  // A bulletin has no single addressee: no count for a receiver, no notice, no user forwarding and
  // no confirmation.
  EXPECT_EQ(happened, (std::vector<std::string>{"queue DL1ABC 10", "from DL1ABC", "wp"}));
  auto recs = records("info/sat/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].flags[fl_hold], 'H');
  EXPECT_NE(mail_of("info/sat").find(" |BH!!!"), std::string::npos);
  m.tellmode = 2;
  happened.clear();
  sent tell = send("SP T @ DB0TST < DL1XYZ $TELL1 status  @DB0XYZ", "Title\nstatus\n\x1a\n", forwarding);
  EXPECT_NE(std::find(happened.begin(), happened.end(), "tellresp"), happened.end()) << tell.out;
}

TEST_F(Storing, TheMailFilter) {
  write_file("temp/drop.sh", "#!/bin/sh\nexit 1\n");
  // Returns 2 only if its argument names an existing file. The hold mark checked below thus also
  // proves that the filter was given the path of a file already written.
  write_file("temp/hold(1).sh", "#!/bin/sh\n[ -f \"$1\" ] && exit 2\nexit 0\n");
  chmod("temp/drop.sh", 0755);
  chmod("temp/hold(1).sh", 0755);
  static std::string held;
  intake_hooks.add_hold = [](const char* reason) { held = reason; };
  std::strcpy(m.m_filter, "temp/drop.sh");
  sent dropped = send("SP DL1XYZ Hi", "text\n/ex\n");
  // Exit code 1 drops the mail, and the user sees the same text as after an abort.
  EXPECT_NE(dropped.out.find("T10"), std::string::npos);
  EXPECT_FALSE(exists("user/dl1xyz/list.vrn"));
  std::strcpy(m.m_filter, "temp/hold(1).sh");
  send("SP DL1XYZ Hi", "text\n/ex\n");
  auto recs = records("user/dl1xyz/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  // Exit code 2 stores the mail but holds it: 'M' stands in the index and after the type in the
  // mail's flags, and the reason goes to add_hold.
  EXPECT_EQ(recs[0].flags[fl_hold], 'M');
  EXPECT_NE(mail_of("user/dl1xyz").find("|PM!!!"), std::string::npos);
  EXPECT_EQ(held, "m_filter");
  std::string log = read_file("trace/m_filter.log");
  EXPECT_NE(log.find("temp/drop.sh user/dl1xyz/"), std::string::npos) << log;
  // The round brackets of the filter's name are logged as square ones.
  EXPECT_NE(log.find("temp/hold[1].sh user/dl1xyz/"), std::string::npos) << log;
  std::strcpy(m.m_filter, "temp/missing");
  send("SP DL1XYZ Hi", "text\n/ex\n");
  // A filter that cannot be found does not stop the mail; it is stored and the trace names the
  // missing file.
  EXPECT_EQ(records("user/dl1xyz/list.vrn").size(), 2u);
  EXPECT_NE(traces().find("m_filter 'temp/missing' not found!"), std::string::npos);
}

TEST_F(Storing, AnExistingFileIsNeverOverwritten) {
  // the next names of this 4-second slot are taken by other files already
  std::vector<std::string> taken;
  in_task([&] {
    std::string name = newmailname(0);
    // The names share their first six characters and differ in the seventh. If newmailname gave
    // position 5, positions 6 to 8 are occupied; the second condition stops at the end of the
    // slot.
    for (int k = 1; k <= 3 && namevalue(name[6]) + k < names_per_slot; k++) {
      std::string next = name.substr(0, 6) + namechar(namevalue(name[6]) + k);
      for (char& ch : next) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      taken.push_back(next);
    }
  });
  mkdir("user/dl1xyz", 0755);
  for (const std::string& n : taken) write_file("user/dl1xyz/" + n, "keep");
  send("SP DL1XYZ Hi", "text\n/ex\n");
  for (const std::string& n : taken) EXPECT_EQ(read_file("user/dl1xyz/" + n), "keep") << n;
  auto recs = records("user/dl1xyz/list.vrn");
  ASSERT_EQ(recs.size(), 1u);
  // Together with the unchanged contents above, this shows that storing moved on to a free name.
  EXPECT_EQ(std::find(taken.begin(), taken.end(), name_of(recs[0])), taken.end());
  EXPECT_NE(read_file("user/dl1xyz/" + name_of(recs[0])).find("\ntext\n"), std::string::npos);
}

// ---- a process killed while storing ------------------------------------------

// Where the child process dies: a storing step, a commit step, or the count
// in the sender's user record after the mail is stored.
struct kill_point {
  const char* what;
  int storing;                   // storing_step + 1, or 0
  int commit;                    // commit_step + 1, or 0
  bool user_record;
  bool stored;                   // the mail is there once the start-up check ran
};
// Set only in the child process, which works on its own copy of memory, so the parent's later
// sends are not killed.
const kill_point* kill_at;
void kill_storing(storing_step step) {
  // Step numbers are shifted by one so that 0 in a row can mean "not at a storing step". SIGKILL
  // cannot be caught, so no clean-up runs and buffered data is lost, as in a real kill.
  if (kill_at->storing == static_cast<int>(step) + 1) raise(SIGKILL);
}
void kill_commit(commit_step step) {
  if (kill_at->commit == static_cast<int>(step) + 1) raise(SIGKILL);
}
std::vector<storing_step> steps_seen;
void record_probe(storing_step step) { steps_seen.push_back(step); }

// A partner's bulletin (BID, check list) killed at every step, then the
// start-up check, then the partner's resend after the broken link: the mail
// is there exactly once with its text, its BID and its check-list entry;
// or, killed before its commit, nothing of it is left and the resend
// stores it.
TEST_F(Storing, AKillAtAnyStepStoresTheMailOnceOrNotAtAll) {
  auto S = [](storing_step s) { return static_cast<int>(s) + 1; };
  auto C = [](commit_step c) { return static_cast<int>(c) + 1; };
  const kill_point rows[] = {
      {"begin", S(storing_step::begin), 0, false, false},
      {"named", S(storing_step::named), 0, false, false},
      {"created", S(storing_step::created), 0, false, false},
      {"text", S(storing_step::text), 0, false, false},
      {"counts", S(storing_step::counts), 0, false, false},
      {"synced", S(storing_step::synced), 0, false, false},
      {"journaled", 0, C(commit_step::journaled), false, true},
      {"renamed", 0, C(commit_step::renamed), false, true},
      {"indexed", 0, C(commit_step::indexed), false, true},
      {"checked", 0, C(commit_step::checked), false, true},
      {"bid", 0, C(commit_step::bid), false, true},
      {"flushed", 0, C(commit_step::flushed), false, true},
      {"told", S(storing_step::told), 0, false, true},
      {"user record", 0, 0, true, true},
  };
  const std::string text = "line one\nline two\n";
  auto send_it = [&] { return send("SB SAT @ WW < DL1XYZ $KILL1", "Title\n" + text + "\x1a\n", forwarding); };
  for (const kill_point& r : rows) {
    // Clears the traces of the row before: if KILL1 were still known, the child's mail would be
    // refused and never reach its kill point.
    std::system("rm -rf info/sat check.vrn checknum.vrn storing.vrn bids2.vrn bidh2.vrn");
    mkdir("info/sat", 0755);
    in_task([] { bidinit(); });
    // Output still buffered would be copied by fork and could then be written by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      kill_at = &r;
      storing_probe = kill_storing;
      commit_probe = kill_commit;
      if (r.user_record) intake_hooks.inc_mailsfrom = [](const char*) { raise(SIGKILL); };
      send_it();
      // Reached only if the kill point was missed. It leaves without running the test's tear-down
      // in the child, and the normal exit makes the signal check below fail.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << r.what;
    // the next start
    in_task([] {
      // The board table is read from the directories before the check, as at a start, so that SAT
      // is in it.
      readtree("info");
      store_startcheck();
    });
    auto recs = records("info/sat/list.vrn");
    // The turning point is the journal: a kill up to "synced" leaves no record, and from
    // "journaled" on the start-up check completes the mail.
    ASSERT_EQ(recs.size(), r.stored ? 1u : 0u) << r.what;
    EXPECT_EQ(known_bid("KILL1"), r.stored) << r.what;
    EXPECT_EQ(records("check.vrn").size(), r.stored ? 1u : 0u) << r.what;
    // The number 1 in two bytes, low byte first. The length is given because the second byte is a
    // NUL.
    EXPECT_EQ(read_file("checknum.vrn"), r.stored ? std::string("\x01\x00", 2) : "") << r.what;
    std::string files;
    for (const auto& e : std::filesystem::directory_iterator("info/sat"))
      if (e.path().filename() != "list.vrn") files += e.path().filename().string() + " ";
    // Besides the index there may be just the one mail file under its final name, so a leftover of
    // the unfinished mail would show up here.
    EXPECT_EQ(files, r.stored ? name_of(recs[0]) + " " : "") << r.what;
    // the partner offers the mail again: it is stored, or refused as known
    send_it();
    recs = records("info/sat/list.vrn");
    ASSERT_EQ(recs.size(), 1u) << r.what;
    EXPECT_EQ(field(recs[0].bid, sizeof recs[0].bid), "KILL1") << r.what;
    EXPECT_EQ(text_of(mail_of("info/sat")), text) << r.what;
    EXPECT_EQ(records("check.vrn").size(), 1u) << r.what;
    // Still 1, so the resend has not used up a second check-list number.
    EXPECT_EQ(read_file("checknum.vrn"), std::string("\x01\x00", 2)) << r.what;
  }
  // the user hears of the mail only once it is on the disk
  steps_seen.clear();
  storing_probe = record_probe;
  send("SP DL1XYZ Hi", "text\n/ex\n");
  storing_probe = nullptr;
  std::vector<storing_step> order = {storing_step::begin, storing_step::named,  storing_step::created,
                                     storing_step::text,  storing_step::counts, storing_step::synced,
                                     storing_step::told};
  // "told" must come after "synced", or a user could be told of a mail that a crash then loses.
  EXPECT_EQ(steps_seen, order);
}

}  // namespace
