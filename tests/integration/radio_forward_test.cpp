// Two mailboxes forward to each other over the air: DB0AAA and DB0BBB on
// two Dire Wolf stations of a simulated 1200-baud channel, each the other's
// partner over AGW. DB0AAA calls; DB0BBB refuses it while they hold
// different S&F passwords, and with the same MD5 password the mails of both
// sides cross in one FBB session with B1 compression: every mail arrives
// once and byte for byte, and the queues are settled. When the receiver's
// station dies in the middle of a mail, both sessions end, and the next one
// resumes the mail from what came.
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

// B's station dies while a long compressed mail comes in: B loses its AGW
// server and ends the session, A's station gives the link up after its
// retries and A's session ends; the mail stays queued and B keeps what came.
// The station comes back, B finds its server again, and the next session
// resumes the mail: it arrives once and byte for byte.
TEST(RadioForward, AMailCutByALostStationIsResumed) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0AAA", "N0BBB"}, 3, radio_rig::fast_air);
  radio_pair pair(rig);
  ASSERT_TRUE(pair.start()) << pair.log() << rig.log(0);
  partner_mail noise{"N0UA", "DB0BBB", "Noise over the air", noise_text(30000)};
  ASSERT_TRUE(pair.type(pair.a, {noise})) << pair.log();
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(wait_for([&] { return !pair.b.fragments().empty() && pair.b.fragments()[0] > 6000; }, 120000))
      << pair.log();
  rig.kill_station(1);
  ASSERT_TRUE(pair.ended(pair.a, 1, 180000)) << pair.log();
  EXPECT_EQ(pair.a.queued("DB0BBB"), 1);
  EXPECT_EQ(pair.b.fragments().size(), 1u);
  EXPECT_EQ(pair.arrived(pair.b, noise), 0);

  rig.restart_station(1);
  ASSERT_TRUE(rig.ready(1)) << rig.log(1);
  ASSERT_TRUE(wait_for([&] { return radio_pair::count(pair.b.file("trace/syslog_r.vrn"), "version 2005.127") == 2; },
                       60000))
      << pair.b.file("trace/syslog_r.vrn");
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.ended(pair.a, 2, 300000)) << pair.log();
  EXPECT_NE(pair.a.file("trace/t_db0bbb.vrn").find("R FS !"), std::string::npos) << pair.log();
  EXPECT_EQ(pair.arrived(pair.b, noise), 1) << pair.log();
  EXPECT_TRUE(pair.wait_settled(1000)) << pair.log();
  EXPECT_TRUE(pair.b.fragments().empty());
  EXPECT_EQ(pair.a.box.stop(SIGTERM), 0);
  EXPECT_EQ(pair.b.box.stop(SIGTERM), 0);
}

}  // namespace
