// User settings end to end on the real binary: the sysop gives a user his
// first TTY password with SETUSER at the console socket; the user logs in over
// TCP with it, sets his name, page length, language and a new TTY password,
// and logs in again with the new one; he cannot change another user; the
// sysop can.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include "integration/line_client.h"
#include "integration/process.h"
#include "user/userdb.h"

namespace {

const char* const prompt = line_client::prompt;

int tcp_port() { return free_tcp_port(); }

// A mailbox with the TCP way in on this run's port and a German text file
// whose texts read "D<n>".
void prepare(mailbox_process& box) {
  std::ofstream(box.home + "/link.vrn")
      << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
  std::string de = "Deutsch\n";
  for (int n = 0; n < 190; n++) de += "\"D" + std::to_string(n) + " \"\n";
  std::ofstream(box.home + "/msg/messages.dl") << de;
}

// Logs in over TCP; true when the prompt came.
bool tcp_login(line_client& c, const char* call, const char* password) {
  if (!c.open_tcp(tcp_port()) || !c.expect("login: ")) return false;
  if (!c.command(call, "password: ")) return false;
  return c.command(password, prompt);
}

}  // namespace

TEST(SettingsEndToEnd, TtyPasswordFromTheConsoleThenTheUsersOwnSettings) {
  mailbox_process box;
  prepare(box);
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();
  ASSERT_TRUE(console.command("SETUSER G4XYZ TTYPW abc123", prompt)) << console.got;
  EXPECT_NE(console.got.find("TTYPW ok."), std::string::npos) << console.got;
  EXPECT_EQ(box.file("trace/cmdlog.vrn").find("abc123"), std::string::npos);

  {
    line_client user;
    ASSERT_TRUE(tcp_login(user, "G4XYZ", "abc123")) << user.got;
    ASSERT_TRUE(user.command("NAME hans", prompt)) << user.got;
    ASSERT_TRUE(user.command("ALTER LINES 5", prompt)) << user.got;
    ASSERT_TRUE(user.command("CMDLIST", "+?>")) << user.got;   // paging follows
    ASSERT_TRUE(user.command("a", prompt)) << user.got;   // stops the listing only
    ASSERT_TRUE(user.command("ALTER SPEECH DL", prompt)) << user.got;
    EXPECT_NE(user.got.find("D149"), std::string::npos) << user.got;
    ASSERT_TRUE(user.command("ALTER TTYPW new456", prompt)) << user.got;
    EXPECT_NE(user.got.find("TTYPW ok."), std::string::npos) << user.got;
    // another user's record: shown, never changed (without paging)
    ASSERT_TRUE(user.command("ALTER LINES 0", prompt)) << user.got;
    ASSERT_TRUE(user.command("ALTER N0CALL", prompt)) << user.got;
    ASSERT_TRUE(user.command("SETUSER N0CALL NAME mallory", prompt)) << user.got;
    ASSERT_TRUE(user.command("QUIT", "")) << user.got;
  }
  user_t u{};
  ASSERT_TRUE(user_record(box, "G4XYZ", u));
  EXPECT_STREQ(u.name, "Hans");
  EXPECT_EQ(+u.lines, 0);   // set back to 0 before the look at another user
  EXPECT_STREQ(u.speech, "DL");
  EXPECT_STREQ(u.ttypw, "new456");
  user_t sysop{};
  if (user_record(box, "N0CALL", sysop)) {
    EXPECT_STRNE(sysop.name, "Mallory");
  }

  {
    line_client old_pw;
    ASSERT_TRUE(old_pw.open_tcp(tcp_port()) && old_pw.expect("login: "));
    ASSERT_TRUE(old_pw.command("G4XYZ", "password: "));
    ASSERT_TRUE(old_pw.command("abc123", "login incorrect"));
    line_client again;
    ASSERT_TRUE(tcp_login(again, "G4XYZ", "new456")) << again.got;
  }
  // the sysop can change the user
  ASSERT_TRUE(console.command("SETUSER G4XYZ NAME eva", prompt)) << console.got;
  ASSERT_TRUE(user_record(box, "G4XYZ", u));
  EXPECT_STREQ(u.name, "Eva");
  for (const char* secret : {"abc123", "new456"}) {
    EXPECT_EQ(box.file("trace/syslog_r.vrn").find(secret), std::string::npos) << secret;
    EXPECT_EQ(box.file("trace/syslog.vrn").find(secret), std::string::npos) << secret;
    EXPECT_EQ(box.file("trace/cmdlog.vrn").find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(box.stop(SIGTERM), 0);
}
