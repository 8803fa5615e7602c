// Two mailboxes forward to each other over the air: DB0AAA and DB0BBB on
// two Dire Wolf stations of a simulated 1200-baud channel, each the other's
// partner over AGW. DB0AAA calls; DB0BBB refuses it while they hold
// different S&F passwords, and with the same MD5 password the mails of both
// sides cross in one FBB session with B1 compression: every mail arrives
// once and byte for byte, and the queues are settled.
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <vector>
#include "integration/on_air.h"

namespace {

TEST(RadioForward, MailsCrossInOneSessionWithAnMd5Password) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0AAA", "N0BBB"}, 3);
  radio_pair pair(rig);
  pair.b.sfpw = "other7";   // B holds another password for A at first
  ASSERT_TRUE(pair.start()) << pair.log() << rig.log(0);
  std::vector<partner_mail> a_to_b = partner_mails("DB0AAA", "DB0BBB", 20);
  std::vector<partner_mail> b_to_a = partner_mails("DB0BBB", "DB0AAA", 20);
  ASSERT_TRUE(pair.type(pair.b, b_to_a)) << pair.log();
  ASSERT_TRUE(pair.type(pair.a, a_to_b)) << pair.log();

  // A's answer is refused, nothing moves
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.ended(pair.a, 1, 120000)) << pair.log();
  EXPECT_NE(pair.b.file("trace/pwlog.vrn").find("fwd pw failure"), std::string::npos)
      << pair.b.file("trace/pwlog.vrn");
  EXPECT_EQ(pair.a.queued("DB0BBB"), 20);
  EXPECT_EQ(pair.b.queued("DB0AAA"), 20);

  // the same password on both sides: one session carries everything
  pair.b.sfpw = pair.a.sfpw;
  for (const std::string& line :
       {std::string("SETUSER DB0AAA PW off"), "SETUSER DB0AAA PW " + pair.b.sfpw, std::string("SETUSER DB0AAA SFPWTYPE MD5")})
    ASSERT_TRUE(pair.b.console.command(line)) << pair.b.console.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.ended(pair.a, 2, 600000)) << pair.log();
  EXPECT_TRUE(pair.wait_settled(1000)) << pair.log();
  for (const partner_mail& m : a_to_b) EXPECT_EQ(pair.arrived(pair.b, m), 1) << m.subject;
  for (const partner_mail& m : b_to_a) EXPECT_EQ(pair.arrived(pair.a, m), 1) << m.subject;
  EXPECT_EQ(radio_pair::count(pair.b.file("trace/syslog_r.vrn"), "fwdlogin: DB0AAA via"), 2);
  EXPECT_EQ(radio_pair::count(pair.b.file("trace/pwlog.vrn"), "fwd pw failure"), 1);
  for (const box_side* s : {&pair.a, &pair.b})
    for (const char* f : {"trace/syslog.vrn", "trace/syslog_r.vrn", "trace/t_db0aaa.vrn", "trace/t_db0bbb.vrn"})
      EXPECT_EQ(s->file(f).find(s->sfpw), std::string::npos) << f;
  EXPECT_EQ(pair.a.box.stop(SIGTERM), 0);
  EXPECT_EQ(pair.b.box.stop(SIGTERM), 0);
  expect_clean_logs(rig, 2);
}

}  // namespace
