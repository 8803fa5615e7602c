// Two mailboxes forward to each other over the air: DB0AAA and DB0BBB on
// two Dire Wolf stations of a simulated 1200-baud channel, each the other's
// partner over AGW. DB0AAA calls, proves its MD5 S&F password, and the mails
// of both sides cross in one FBB session with B1 compression; every mail
// arrives once and byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <regex>
#include <string>
#include <vector>
#include "integration/on_air.h"

namespace {

TEST(RadioForward, MailsCrossInOneSessionWithAnMd5Password) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0AAA", "N0BBB"}, 3);
  radio_partners boxes(rig);
  ASSERT_TRUE(boxes.start()) << boxes.why;
  std::vector<partner_mail> a_to_b = partner_mails("DB0AAA", "DB0BBB", 20);
  std::vector<partner_mail> b_to_a = partner_mails("DB0BBB", "DB0AAA", 20);
  ASSERT_TRUE(boxes.type(1, b_to_a)) << boxes.why;
  ASSERT_TRUE(boxes.type(0, a_to_b)) << boxes.why;
  ASSERT_TRUE(boxes.forward()) << boxes.why;
  for (const partner_mail& m : a_to_b) EXPECT_EQ(boxes.arrived(1, m), 1) << m.subject;
  for (const partner_mail& m : b_to_a) EXPECT_EQ(boxes.arrived(0, m), 1) << m.subject;
  EXPECT_EQ(boxes.sessions(), 1);
  // DB0BBB challenged with MD5 ("[" ten digits "]"), DB0AAA answered with
  // the digest, and DB0BBB went on: the answer was right
  EXPECT_TRUE(std::regex_search(boxes.box[0].file("trace/t_db0bbb.vrn"),
                                std::regex("R \\[Varnuma-1\\.03-AB1D1FHMRW\\$\\] \\[[0-9]{10}\\]\r\n")))
      << boxes.traces();
  EXPECT_TRUE(std::regex_search(boxes.box[1].file("trace/t_db0aaa.vrn"),
                                std::regex("R \\[Varnuma-1\\.03-AB1D1FHMRW\\$\\] [0-9a-f]{32}\r\n")))
      << boxes.traces();
  for (auto& b : boxes.box) {
    EXPECT_EQ(b.file("trace/pwlog.vrn").find("fwd pw"), std::string::npos) << b.file("trace/pwlog.vrn");
    for (const char* f : {"trace/syslog.vrn", "trace/syslog_r.vrn", "trace/t_db0aaa.vrn", "trace/t_db0bbb.vrn"})
      EXPECT_EQ(b.file(f).find(boxes.password), std::string::npos) << f;
  }
  boxes.stop();
  expect_clean_logs(rig, 2);
}

}  // namespace
