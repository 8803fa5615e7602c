// The user list and the BID list end to end on the real binary: the sysop
// stores a BID by hand with BIDLIST -S at the console socket; a user over
// TCP finds it in the list, cannot store one himself, and lists the users
// with selectors and option letters.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <string>
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

// the TCP way in of this run
int tcp_port() { return free_tcp_port(); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(UserListEndToEnd, BidlistRightsAndTheUserList) {
  mailbox_process box;
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, tcp_port(), console, {{"G4XYZ", "abc123"}})) << console.got << box.output();
  ASSERT_TRUE(console.command("BIDLIST -S byhand1", prompt)) << console.got;
  ASSERT_TRUE(console.command("BIDLIST byhand", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "DUMMY:BYHAND1")) << console.got;

  line_client user;
  ASSERT_TRUE(user.open_tcp(tcp_port()) && user.expect("login: ")) << user.got;
  ASSERT_TRUE(user.command("G4XYZ", "password: ")) << user.got;
  ASSERT_TRUE(user.command("abc123", prompt)) << user.got;
  ASSERT_TRUE(user.command("BIDLIST -S sneaky", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "Sysop only.")) << user.got;
  ASSERT_TRUE(user.command("BIDLIST -C", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "1 entries found.")) << user.got;   // only the sysop's BID
  ASSERT_TRUE(user.command("BIDLIST -F byhand1", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "BYHAND1 -> DUMMY -> ")) << user.got;

  ASSERT_TRUE(user.command("USERS C=G4X", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "Call   Mybbs   Last  Name        Logins Last via      PTHLRSUN Spr\r")) << user.got;
  EXPECT_TRUE(has(user.got, "G4XYZ  ?")) << user.got;
  EXPECT_TRUE(has(user.got, "users, 1 found.")) << user.got;
  ASSERT_TRUE(user.command("FINGER -CT", prompt)) << user.got;   // TTY password: only G4XYZ
  EXPECT_FALSE(has(user.got, "Call   Mybbs")) << user.got;
  EXPECT_TRUE(has(user.got, "users, 1 found.")) << user.got;
  ASSERT_TRUE(user.command("USERS -F", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "1 users, 1 found.")) << user.got;
  ASSERT_TRUE(user.command("BYE", "")) << user.got;
  EXPECT_EQ(box.stop(SIGTERM), 0);
}
