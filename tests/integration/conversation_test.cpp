// Two users talk on the real binary over its TCP way in: a line with TALK,
// conversation mode with CONVERS, the partner's answer arriving in it, the
// partner dropping his connection, and leaving the mode.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

TEST(ConversationEndToEnd, TwoUsersOverTcp) {
  mailbox_process box;
  int port = free_tcp_port();
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, port, console, {{"G1AAA", "pw1234"}, {"G2BBB", "pw1234"}}))
      << console.got << box.output();
  line_client a, b;
  for (auto [c, call] : {std::pair{&a, "G1AAA"}, std::pair{&b, "G2BBB"}}) {
    ASSERT_TRUE(c->open_tcp(port) && c->expect("login: "));
    ASSERT_TRUE(c->command(call, "password: "));
    ASSERT_TRUE(c->command("pw1234", prompt)) << c->got;
  }

  b.got.clear();
  ASSERT_TRUE(a.command("TALK G2BBB good morning", prompt));
  ASSERT_TRUE(b.expect("*G1AAA*: good morning")) << b.got;

  ASSERT_TRUE(a.command("CONVERS G2BBB", "G2BBB")) << a.got;
  b.got.clear();
  ASSERT_TRUE(a.send("how are you"));
  ASSERT_TRUE(b.expect("*G1AAA*: how are you")) << b.got;
  a.got.clear();
  ASSERT_TRUE(b.command("TALK G1AAA fine thanks", prompt));
  ASSERT_TRUE(a.expect("*G2BBB*: fine thanks")) << a.got;

  close(b.fd);
  b.fd = -1;
  ASSERT_TRUE(wait_for([&] {
    a.got.clear();
    a.send("still there?");
    return a.expect("user not logged on", 500);
  }));
  ASSERT_TRUE(a.command("/Q", prompt)) << a.got;
  ASSERT_TRUE(a.command("QUIT", ""));
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
