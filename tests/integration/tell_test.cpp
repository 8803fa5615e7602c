// Remote TELL and PING requests answered by the real binary: a user's
// request mails to "T" and "PING" stored here start the answering tasks,
// whose answers arrive in his mailbox; a command that would change something
// is refused in a request; a request naming another answer mailbox is
// answered at the user's known home mailbox; TELL to an unknown mailbox
// creates nothing. Across two mailboxes (box_pair.h): a user's TELL and PING
// travel to the other mailbox and the answers come back to him; commands a
// request may not run are refused there and change nothing; control bytes
// and over-long parts in requests.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "integration/box_home.h"
#include "integration/box_pair.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

// The subjects of the index records of a mailbox.
std::string subjects(const mailbox_process& box, const std::string& list) {
  std::string data = box.file(list), out;
  for (std::size_t i = 0; i + 128 <= data.size(); i += 128) out += data.substr(i + 78, 48) + "|";
  return out;
}

TEST(TellEndToEnd, RequestsStoredHereAreAnswered) {
  mailbox_process box;
  int port = free_tcp_port();
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, port, console, {{"G1AAA", "pw1234"}})) << console.got << box.output();
  ASSERT_TRUE(console.command("SETUSER G1AAA FORWARD N0CALL", prompt)) << console.got;
  line_client c;
  ASSERT_TRUE(c.open_tcp(port) && c.expect("login: ") && c.command("G1AAA", "password: "));
  ASSERT_TRUE(c.command("pw1234", prompt)) << c.got;

  ASSERT_TRUE(c.command("TELL DB0NOWHERE DIR", prompt));
  EXPECT_NE(c.got.find("DB0NOWHERE"), std::string::npos) << c.got;   // text 18: no route
  ASSERT_TRUE(c.command("PING DB0NOWHERE", prompt));

  // requests from G1AAA as another mailbox would forward them (the sysop
  // may give the sender); the second names a foreign answer mailbox, the
  // third asks for an erase
  struct request {
    const char* send;
    const char* subject;
  } requests[] = {{"SP T < G1AAA", "VERSION  @ N0CALL"}, {"SP T < G1AAA", "DIR  @ DB0EVIL"},
                  {"SP T < G1AAA", "ERASE 1  @ N0CALL"}, {"SP PING < G1AAA", "@ N0CALL"}};
  for (const request& r : requests) {
    ASSERT_TRUE(console.command(r.send, "Subject")) << console.got;
    ASSERT_TRUE(console.command(r.subject, "Ctrl-Z")) << console.got;
    ASSERT_TRUE(console.text("request\n/EX\n")) << console.got;
  }
  ASSERT_TRUE(wait_for([&] {
    std::string s = subjects(box, "user/g1aaa/list.vrn");
    return s.find("TELL-Response de N0CALL: VERSION") != std::string::npos &&
           s.find("TELL-Response de N0CALL: DIR") != std::string::npos &&
           s.find("TELL-Response de N0CALL: ERASE 1") != std::string::npos &&
           s.find("Re: * Ping server *") != std::string::npos;
  }, 20000)) << subjects(box, "user/g1aaa/list.vrn") << box.file("trace/syslog.vrn") << box.file("trace/syslog_r.vrn").substr(0, 6000);

  c.read_some(500);   // the new-mail notices at the prompt
  ASSERT_TRUE(c.command("R G1AAA 1-9", "I'm alive.") && c.expect(prompt)) << c.got;
  EXPECT_NE(c.got.find("Varnuma"), std::string::npos) << c.got;           // VERSION ran
  EXPECT_NE(c.got.find("Unknown command"), std::string::npos) << c.got;    // ERASE refused
  EXPECT_NE(c.got.find("PING> SP PING @ \r"), std::string::npos) << c.got;
  EXPECT_NE(c.got.find("End of ping - I'm alive."), std::string::npos) << c.got;
  EXPECT_EQ(c.got.find("DB0EVIL"), std::string::npos) << "the answer went to the known home mailbox";
  ASSERT_TRUE(c.command("QUIT", ""));
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

// The mails of a directory joined, for looking things up.
std::string joined(const box_side& s, const std::string& dir) {
  std::string all;
  for (const std::string& m : s.mails(dir)) all += m + "\n=====\n";
  return all;
}

TEST(TellEndToEnd, AcrossTwoMailboxes) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua, ub;
  ASSERT_TRUE(pair.login_both(ua, ub)) << ua.got << ub.got;
  // A learns B's address from the R: line of a first mail
  ASSERT_TRUE(box_pair::send(ub, "SP DL1AAA @ DB0AAA Hello", "First contact\n")) << ub.got;
  ASSERT_TRUE(pair.forward(pair.b) && pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.a.mails("user/dl1aaa").size() == 1; })) << pair.log();

  while (ua.read_some(500) && !ua.got.empty()) ua.got.clear();   // the new-mail notice
  ASSERT_TRUE(ua.command("TELL DB0BBB " + std::string(47, 'X'), prompt));
  EXPECT_NE(ua.got.find("Command too long."), std::string::npos) << ua.got;
  for (const char* line : {"TELL DB0BBB VERSION", "PING DB0BBB", "TELL DB0BBB ALTER NAME MALLORY",
                           "TELL DB0BBB SB ALL @ WW Hi", "TELL DB0BBB DIR\x01\x07\x1b[2J ALL"}) {
    ASSERT_TRUE(ua.command(line, prompt)) << ua.got;
    EXPECT_NE(ua.got.find("stored."), std::string::npos) << line << ": " << ua.got;
  }
  // requests as another mailbox may send them (the sysop gives the sender):
  // an over-long answer mailbox, control bytes
  for (const std::string& subject : {"VERSION  @ " + std::string(60, 'Y'), std::string("\x02INFO\x03  @ \x04" "DB0AAA")}) {
    line_client& c = pair.a.console;
    ASSERT_TRUE(c.command("SP T @ DB0BBB < DL1AAA", "Subject") && c.command(subject, "Ctrl-Z")) << c.got;
    ASSERT_TRUE(c.text("request\n/EX\n") && c.got.find("stored") != std::string::npos) << c.got;
  }
  ASSERT_EQ(pair.a.queued("DB0BBB"), 7) << pair.a.file("fwd/u_db0bbb.vrn");
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();

  // B answers every request; the answers go back in the same session, or
  // in the next one when they came too late for it
  if (pair.b.queued("DB0AAA")) {
    ASSERT_TRUE(pair.forward(pair.b) && pair.wait_settled()) << pair.log();
  }
  ASSERT_TRUE(wait_for([&] { return pair.a.mails("user/dl1aaa").size() == 8; })) << joined(pair.a, "user/dl1aaa");
  std::string answers = joined(pair.a, "user/dl1aaa");
  for (const char* text : {"TELL-Response de DB0BBB: VERSION", "Varnuma V1.03", "Re: * Ping server *",
                           "End of ping - I'm alive.", "PING> R:", "@:DB0AAA.#MN.USA.NOAM"})
    EXPECT_NE(answers.find(text), std::string::npos) << text << "\n" << answers;
  // the answers' subjects show the commands without their control bytes;
  // the refusals come in DL1AAA's language at B (German, by his prefix)
  EXPECT_NE(answers.find("TELL-Response de DB0BBB: DIR[2J ALL\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("TELL-Response de DB0BBB: INFO\n"), std::string::npos) << answers;
  for (const char* refused : {"ALTER NAME MALLORY", "SB ALL"})
    EXPECT_NE(answers.find(std::string("Unbekannter Befehl: ") + refused), std::string::npos) << answers;
  for (char c : answers) ASSERT_FALSE(static_cast<unsigned char>(c) < ' ' && c != '\n') << answers;
  // the refused commands changed nothing on B
  user_t u;
  ASSERT_TRUE(user_record(pair.b.box, "DL1AAA", u));
  EXPECT_STRNE(u.name, "MALLORY");
  EXPECT_TRUE(pair.b.mails("info/all").empty());
  EXPECT_EQ(pair.b.queued("DB0AAA"), 0);
  EXPECT_EQ(answers.find("YYYYYYYY"), std::string::npos) << "answered at the sender's home mailbox";
}

}  // namespace
