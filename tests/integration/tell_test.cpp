// Remote TELL and PING requests answered by the real binary: a user's
// request mails to "T" and "PING" stored here start the answering tasks,
// whose answers arrive in his mailbox; a command that would change something
// is refused in a request; a request naming another answer mailbox is
// answered at the user's known home mailbox; TELL to an unknown mailbox
// creates nothing.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "integration/box_home.h"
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

}  // namespace
