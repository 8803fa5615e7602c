// A mail with a binary part between two Varnuma mailboxes (box_pair.h): a
// user uploads it with its "#BIN#" line, the FBB session carries it
// compressed inside the mail's text, and the partner stores text and every
// byte value unchanged, with the CRC checked.
#include <gtest/gtest.h>
#include <string>
#include "integration/box_pair.h"

TEST(BinaryForward, ABinaryPartReachesThePartnerByteForByte) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  std::string bytes;
  for (int i = 0; i < 700; i++) bytes += static_cast<char>((i * 37 + i / 256) % 256);
  ASSERT_TRUE(ua.command("SP DL1BBB @ DB0BBB A picture", "Ctrl-Z")) << ua.got;
  ASSERT_TRUE(ua.send("The picture follows."));
  ASSERT_TRUE(ua.send("#BIN#" + std::to_string(bytes.size()) + "#$5F000000#pic.bin") && ua.expect("#OK#")) << ua.got;
  ASSERT_TRUE(ua.send_raw(bytes) && ua.expect("BIN-RX OK") && ua.expect(line_client::prompt)) << ua.got;
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled()) << pair.log();
  ASSERT_TRUE(wait_for([&] { return pair.b.mails("user/dl1bbb").size() == 1; })) << pair.log();
  std::string mail = pair.b.mails("user/dl1bbb")[0];
  std::size_t at = mail.find("#BIN#700#|");
  ASSERT_NE(at, std::string::npos) << mail.substr(0, 1200);
  EXPECT_NE(mail.find("The picture follows.\n"), std::string::npos);
  EXPECT_EQ(mail.substr(at, 80).find("#$5F000000#pic.bin\n"), 15u) << mail.substr(at, 80);
  EXPECT_EQ(mail.substr(at + 80), bytes);
  EXPECT_NE(pair.b.file("user/dl1bbb/list.vrn").find("(BIN) A picture"), std::string::npos);
  EXPECT_EQ(pair.b.file("trace/rejlog.vrn").find("bin crc"), std::string::npos);
}
