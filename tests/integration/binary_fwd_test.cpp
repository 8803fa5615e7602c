// Binary parts in forwarded mails on the real binary: between two Varnuma
// mailboxes (box_pair.h) a user's upload travels compressed inside the
// mail's text and arrives byte for byte; a scripted partner's binary part is
// taken as its SID allows (a wrong CRC kept and logged "bin crc"), or stored
// as text.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "forward/fbbframe.h"
#include "integration/box_home.h"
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

namespace {

// A partner mailbox DB0PRT logged in at box over TCP with the SID sid, at
// the start of its turn.
bool partner_session(line_client& c, int port, const std::string& sid) {
  return c.open_tcp(port) && c.expect("login: ") && c.send("DB0PRT") && c.expect("password: ") &&
         c.send("prtpw1") && c.expect("$]") && c.expect(">\r") && c.send(sid);
}

// One proposal of a personal mail for DL1ABC, answered "+", and its title
// and text sent plain (F without B).
bool offer(line_client& c, bool d, const std::string& bid, const std::string& text) {
  proposal_t p;
  p.kind = d ? 'D' : 'B';
  p.type = 'P';
  std::strcpy(p.from, "DL1XYZ");
  std::strcpy(p.at, "DB0BOX");
  std::strcpy(p.to, "DL1ABC");
  std::snprintf(p.bid, sizeof p.bid, "%s", bid.c_str());
  p.size = static_cast<long>(text.size());
  std::string line = proposal_line(p, d);
  proposal_check check;
  check.add(line);
  c.got.clear();
  return c.send(line) && c.send("F>" + check.text(d)) && c.expect("FS +") && c.send("Binary from a partner") &&
         c.send_raw(text);
}

}  // namespace

TEST(BinaryForward, APartnersBinaryPartsByItsSid) {
  mailbox_process box;
  int port = free_tcp_port();
  box_identity(box, port);
  ASSERT_TRUE(seed_users(box, {{"DL1ABC", "abcpw", "Abe"}, {"DB0PRT", "prtpw1", "Partner"}}));
  std::ofstream(box.home + "/fwd.vrn") << "DB0PRT\n     WW\n";
  box.start();
  {
    // D in its SID: the binary part is taken; its CRC is wrong: kept, logged
    line_client c;
    ASSERT_TRUE(partner_session(c, port, "[XYZ-1.0-DFHM$]")) << c.got;
    ASSERT_TRUE(offer(c, true, "BIN1_DB0PRT", "Text\r#BIN#10#|12345#x.bin\r0123456789")) << c.got;
    ASSERT_TRUE(c.expect("FF\r") && c.send("FQ")) << c.got;
    EXPECT_TRUE(c.wait_closed()) << c.got;
  }
  ASSERT_TRUE(wait_for([&] { return box.file("user/dl1abc/list.vrn").size() == 128; })) << box.output();
  EXPECT_NE(box.file("user/dl1abc/list.vrn").find("(BIN) Binary from a partner"), std::string::npos);
  EXPECT_NE(box.file("trace/rejlog.vrn").find("$BIN1_DB0PRT  bin crc"), std::string::npos) << box.file("trace/rejlog.vrn");
  {
    // neither B nor D: the "#BIN#" line is text, written after a blank
    line_client c;
    ASSERT_TRUE(partner_session(c, port, "[XYZ-1.0-FHM$]")) << c.got;
    ASSERT_TRUE(offer(c, false, "BIN2_DB0PRT", "Text\r#BIN#5\rhello\r\x1a\r")) << c.got;
    ASSERT_TRUE(c.expect("FF\r") && c.send("FQ")) << c.got;
    EXPECT_TRUE(c.wait_closed()) << c.got;
  }
  ASSERT_TRUE(wait_for([&] { return box.file("user/dl1abc/list.vrn").size() == 256; })) << box.output();
  std::string list = box.file("user/dl1abc/list.vrn");
  EXPECT_EQ(list.substr(128).find("(BIN)"), std::string::npos) << list;
  bool as_text = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(box.home + "/user/dl1abc", ec))
    as_text = as_text || box.file("user/dl1abc/" + e.path().filename().string()).find("Text\n #BIN#5\nhello\n") !=
                             std::string::npos;
  EXPECT_TRUE(as_text);
}
