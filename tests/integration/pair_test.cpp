// Two Varnuma mailboxes paired over loopback TCP (box_pair.h): a session
// carries mails both ways with the S&F password proved by MD5; a wrong
// password is refused and the mail stays queued; neither the password nor
// the challenge and its answer reach a trace or log.
#include <gtest/gtest.h>
#include <string>
#include "integration/box_pair.h"

namespace {

TEST(BoxPair, OneMailEachWayWithTheMd5Password) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua, ub;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(pair.login(pair.b, ub)) << ub.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB From A", "Hello B\n")) << ua.got;
  ASSERT_TRUE(box_pair::send(ub, "SP DL1AAA @ DB0AAA From B", "Hello A\n")) << ub.got;
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1) << pair.a.file("fwd/u_db0bbb.vrn");
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.mails("user/dl1bbb").size() == 1 && pair.a.mails("user/dl1aaa").size() == 1; }))
      << pair.log();
  EXPECT_NE(pair.b.mails("user/dl1bbb")[0].find("Hello B\n"), std::string::npos);
  // B challenged, A answered: the SIDs are traced without the items
  std::string ta = pair.a.file("trace/t_db0bbb.vrn"), tb = pair.b.file("trace/t_db0aaa.vrn");
  EXPECT_NE(ta.find("R [Varnuma-1.03-AB1D1FHMRW$]\r"), std::string::npos) << ta;
  EXPECT_NE(tb.find("R [Varnuma-1.03-AB1D1FHMRW$]\r"), std::string::npos) << tb;
  for (const box_side* s : {&pair.a, &pair.b})
    for (const char* f : {"trace/t_db0aaa.vrn", "trace/t_db0bbb.vrn", "trace/syslog.vrn", "trace/syslog_r.vrn",
                          "trace/pwlog.vrn"}) {
      std::string text = s->file(f);
      EXPECT_EQ(text.find(s->sfpw), std::string::npos) << s->call << " " << f;
      EXPECT_EQ(text.find("$] "), std::string::npos) << s->call << " " << f;
      EXPECT_EQ(text.find(pair.other(*s).ttypw), std::string::npos) << s->call << " " << f;
    }
}

TEST(BoxPair, AWrongSfPasswordIsRefused) {
  box_pair pair;
  pair.b.sfpw = "other7";   // B expects another password from A
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Refused", "Stays here\n")) << ua.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(wait_for([&] { return pair.a.file("trace/t_db0bbb.vrn").find("R *** pw failure") != std::string::npos; }))
      << pair.log();
  EXPECT_TRUE(wait_for([&] { return pair.b.file("trace/pwlog.vrn").find("fwd pw failure") != std::string::npos; }))
      << pair.b.file("trace/pwlog.vrn");
  usleep(1000000);
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1) << pair.log();
  EXPECT_TRUE(pair.b.mails("user/dl1bbb").empty());
  EXPECT_EQ(pair.b.file("trace/t_db0aaa.vrn").find("FBB Fwd"), std::string::npos) << pair.log();
}

}  // namespace
