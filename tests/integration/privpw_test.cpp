// Two Varnuma mailboxes (box_pair.h) that share a private password file
// <call>.pwd: the called side sends its login time, the caller answers with
// 4 characters of the file, the mail goes through; a copy that others may
// read is not used (logged) and the session is refused; the file's
// characters reach no trace or log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include "integration/box_pair.h"

namespace {

std::string private_chars(int seed) {
  std::string chars;
  for (int i = 0; i < 1100; i++) chars += static_cast<char>('!' + (i * 31 + seed + i / 13) % 94);
  return chars;
}

// Both sides hold the file for the other (B's copy with mode b_mode).
bool share_file(box_pair& pair, const std::string& text, mode_t b_mode = 0600) {
  pair.a.write("db0bbb.pwd", text);
  pair.b.write("db0aaa.pwd", text);
  return chmod((pair.a.box.home + "/db0bbb.pwd").c_str(), 0600) == 0 &&
         chmod((pair.b.box.home + "/db0aaa.pwd").c_str(), b_mode) == 0;
}

}  // namespace

TEST(PrivatePasswordFile, TheSharedFileProvesThePartner) {
  box_pair pair;
  pair.b.sfpw = "other7";   // the S&F passwords differ: the file alone decides
  ASSERT_TRUE(pair.prepare());
  std::string chars = private_chars(3);
  ASSERT_TRUE(share_file(pair, chars));
  ASSERT_TRUE(pair.launch()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Private", "Proved by the file\n")) << ua.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.mails("user/dl1bbb").size() == 1; })) << pair.log();
  EXPECT_NE(pair.b.mails("user/dl1bbb")[0].find("Proved by the file\n"), std::string::npos);
  EXPECT_EQ(pair.b.file("trace/pwlog.vrn").find("fwd p"), std::string::npos) << pair.b.file("trace/pwlog.vrn");
  // no four characters of the file in a row reach a trace or log
  for (const box_side* s : {&pair.a, &pair.b})
    for (const char* f : {"trace/t_db0aaa.vrn", "trace/t_db0bbb.vrn", "trace/syslog.vrn", "trace/syslog_r.vrn"}) {
      std::string text = s->file(f);
      EXPECT_EQ(text.find("$] "), std::string::npos) << s->call << " " << f;
      for (std::size_t at = 0; at + 4 <= chars.size(); at++)
        ASSERT_EQ(text.find(chars.substr(at, 4)), std::string::npos) << s->call << " " << f << " at " << at;
    }
}

TEST(PrivatePasswordFile, ACopyOthersMayReadIsNotUsed) {
  box_pair pair;
  ASSERT_TRUE(pair.prepare());
  ASSERT_TRUE(share_file(pair, private_chars(5), 0644));
  ASSERT_TRUE(pair.launch()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Refused", "Stays here\n")) << ua.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(wait_for([&] { return pair.a.file("trace/t_db0bbb.vrn").find("R *** priv failure") != std::string::npos; }))
      << pair.log();
  std::string log = pair.b.file("trace/syslog.vrn");
  EXPECT_NE(log.find("db0aaa.pwd may be read by others (mode 644): not used"), std::string::npos) << log;
  usleep(1000000);
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1) << pair.log();
  EXPECT_TRUE(pair.b.mails("user/dl1bbb").empty());
}
