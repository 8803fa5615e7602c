// User forwarding on the real binary: a user who runs his own mailbox
// program gets the mails of his mailbox in the FBB protocol, every
// @-address replaced by his callsign, and each mail sent is erased here;
// either he calls in and types "F>", or, with a connect path set (ALTER
// UFWD), the mailbox calls him as soon as a mail for him is stored.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "integration/ascii_partner.h"
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

// The erase letters of the index records of a mailbox directory.
std::string erase_marks(const mailbox_process& box, const std::string& dir) {
  std::string list = box.file(dir + "/list.vrn"), marks;
  for (std::size_t at = 0; at + 128 <= list.size(); at += 128) marks += list[at + 14];
  return marks;
}

// The mail files of a directory of the home, one after the other.
std::string mail_texts(const mailbox_process& box, const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(box.home + "/" + dir, ec))
    if (e.path().filename() != "list.vrn") all += box.file(dir + "/" + e.path().filename().string());
  return all;
}

// Reads until got holds n Ctrl-Z (the ends of n mails).
bool mails_read(line_client& c, std::size_t n) {
  for (int waited = 0; waited < 15000; waited += 100) {
    std::size_t ends = 0;
    for (char ch : c.got) ends += ch == '\x1a';
    if (ends >= n) return true;
    if (!c.read_some(100)) return false;
  }
  return false;
}

// The user's program: answers the mailbox's turn with "FF", takes the
// block of proposals, accepts all, and reads the mails.
bool take_block(line_client& c, std::size_t mails) {
  return c.send("FF") && c.expect("F> ") && c.send("FS " + std::string(mails, '+')) && mails_read(c, mails);
}

}  // namespace

TEST(UserForward, TheUsersProgramFetchesHisMailsWithF) {
  mailbox_process box;
  int port = free_tcp_port();
  box_identity(box, port);
  ASSERT_TRUE(seed_users(box, {{"DL1ABC", "abcpw", "Abe"}, {"DL2XYZ", "xyzpw", "Xaver"}}));
  std::ofstream(box.home + "/fwd.vrn") << "DB0AAA\n     WW\n";
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << box.output();
  ASSERT_TRUE(console.command("SP DL1ABC @ DB0BOX First for Abe", "Ctrl-Z")) << console.got;
  ASSERT_TRUE(console.text("Hello Abe,\nthe first mail.\n/EX\n")) << console.got;
  ASSERT_TRUE(console.command("SP DL1ABC Second for Abe", "Ctrl-Z")) << console.got;
  ASSERT_TRUE(console.text("The second mail.\n/EX\n")) << console.got;
  ASSERT_EQ(erase_marks(box, "user/dl1abc"), ">>");

  line_client u;
  ASSERT_TRUE(tcp_login(u, port, "DL1ABC", "abcpw", "Abe", "DB0BOX")) << u.got;
  // the TTY password was given at the TCP way in: his mail is not marked as
  // sent without a password
  ASSERT_TRUE(u.command("SP DL2XYZ Typed over TCP", "Ctrl-Z") && u.text("Hi.\n/EX\n")) << u.got;
  std::string typed = mail_texts(box, "user/dl2xyz");
  EXPECT_NE(typed.find("Hi.\n"), std::string::npos) << typed;
  EXPECT_EQ(typed.find("X-Info: No login password"), std::string::npos) << typed;
  ASSERT_TRUE(u.command("F>", "$]") && u.expect(">\r")) << u.got;
  EXPECT_NE(u.got.find("[Varnuma-1.03-AB1D1FHMRW$]"), std::string::npos) << u.got;
  u.got.clear();
  // the FBB protocol without compression: the texts stand in the stream
  ASSERT_TRUE(u.send("[XYZ-1.0-FHM$]"));
  ASSERT_TRUE(take_block(u, 2)) << u.got;
  // every @-address is the user's own callsign
  EXPECT_NE(u.got.find("FB P DL9SYS DL1ABC DL1ABC "), std::string::npos) << u.got;
  EXPECT_EQ(u.got.find("FB P DL9SYS DB0BOX"), std::string::npos) << u.got;
  EXPECT_NE(u.got.find("First for Abe\r"), std::string::npos) << u.got;
  EXPECT_NE(u.got.find("Hello Abe,\rthe first mail.\r"), std::string::npos) << u.got;
  EXPECT_NE(u.got.find("The second mail.\r"), std::string::npos) << u.got;
  ASSERT_TRUE(u.send("FQ"));
  EXPECT_TRUE(u.wait_closed()) << u.got;
  // delivered: both erased with the letter of forwarded mails
  EXPECT_TRUE(wait_for([&] { return erase_marks(box, "user/dl1abc") == "FF"; })) << erase_marks(box, "user/dl1abc");
  // the sysop's overview of the partners
  console.got.clear();
  ASSERT_TRUE(console.command("STATUS FORWARD")) << console.got;
  EXPECT_NE(console.got.find("BBS    Status    incoming   outgoing  RTT    User"), std::string::npos) << console.got;
  EXPECT_NE(console.got.find("DB0AAA    "), std::string::npos) << console.got;
}

TEST(UserForward, AStoredMailStartsTheCallToTheUsersMailbox) {
  std::vector<int> ports = free_ports(2);
  ASSERT_EQ(ports.size(), 2u);
  mailbox_process box;
  box_identity(box, ports[0], "partner = DL1ABC 127.0.0.1 " + std::to_string(ports[1]) + " raw\n");
  ASSERT_TRUE(seed_users(box, {{"DL1ABC", "abcpw", "Abe"}}));
  ascii_partner own_box;   // only its listening socket: the user's program here speaks FBB
  ASSERT_TRUE(own_box.listen_on(ports[1]));
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << box.output();
  ASSERT_TRUE(console.command("SETUSER DL1ABC UFWD DL1ABC", prompt)) << console.got;
  ASSERT_NE(console.got.find("User-FWD connect path set to \"DL1ABC\""), std::string::npos) << console.got;
  ASSERT_TRUE(console.command("SP DL1ABC Called for you", "Ctrl-Z")) << console.got;
  ASSERT_TRUE(console.text("This mail makes the mailbox call.\n/EX\n")) << console.got;

  ASSERT_TRUE(own_box.take_call(15000)) << box.output();
  line_client& u = own_box.c;
  ASSERT_TRUE(u.send("[XYZ-1.0-FHM$]") && u.send("DL1ABC>"));
  // our SID answers with the letters the user's program announced
  ASSERT_TRUE(u.expect("[Varnuma-1.03-FHM$]")) << u.got;
  ASSERT_TRUE(u.expect("F> ")) << u.got;
  EXPECT_NE(u.got.find("FB P DL9SYS DL1ABC DL1ABC "), std::string::npos) << u.got;
  ASSERT_TRUE(u.send("FS +") && mails_read(u, 1)) << u.got;
  EXPECT_NE(u.got.find("This mail makes the mailbox call.\r"), std::string::npos) << u.got;
  // nothing more on either side: the mailbox ends with "FQ"
  ASSERT_TRUE(u.send("FF") && u.expect("FQ\r")) << u.got;
  EXPECT_TRUE(u.wait_closed()) << u.got;
  EXPECT_TRUE(wait_for([&] { return erase_marks(box, "user/dl1abc") == "F"; })) << erase_marks(box, "user/dl1abc");
  EXPECT_NE(box.file("trace/syslog_r.vrn").find("DL1ABC"), std::string::npos);
}
