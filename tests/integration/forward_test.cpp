// Forwarding on the real binary: a scripted partner mailbox speaks the FBB
// protocol over the TCP way in (SIDs, proposals, compressed and plain
// mails, hostile input).
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;
const std::string vectors = VARNUMA_SHARED_DIR "/vectors/fbb/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_home_file(const mailbox_process& box, const std::string& name, const std::string& text) {
  std::ofstream(box.home + "/" + name) << text;
}

// The mailbox N0XYZ with its sysop N0SYS and a raw TCP way in.
void prepare(mailbox_process& box) {
  std::string init = box.file("init.vrn");
  for (const char* key : {"boxaddress ", "sysopcall "}) {
    std::size_t at = init.find(std::string("\n") + key);
    if (at != std::string::npos) init.erase(at + 1, init.find('\n', at + 1) - at);
  }
  init += "boxaddress N0XYZ.USA.NOAM\nsysopcall N0SYS\nmycall N0XYZ\ntracelevel 0\nfwdtrace 1\n";
  write_home_file(box, "init.vrn", init);
  write_home_file(box, "link.vrn", "[tcp]\nlisten = 127.0.0.1 " + std::to_string(free_tcp_port()) + " raw\n");
}

bool setup_user(mailbox_process& box, const char* call, const char* pw) {
  line_client console;
  if (!console.open_sysop_console(box.home)) return false;
  std::string line = std::string("SETUSER ") + call + " TTYPW " + pw;
  return console.command(line, prompt) && console.got.find("TTYPW ok.") != std::string::npos &&
         console.command(std::string("SETUSER ") + call + " FORWARD N0XYZ", prompt);
}

// A user who runs his own mailbox: logged in over TCP, then "F>".
bool user_forward(line_client& c, const char* call, const char* pw) {
  if (!c.open_tcp(free_tcp_port()) || !c.expect("login: ") || !c.command(call, "password: ")) return false;
  c.got.clear();
  if (!c.send(pw)) return false;
  bool at_prompt = answer_questions(
      c.got, [&](const char* until, int ms) { return c.expect(until, ms); },
      [&](const char* line) { c.send(line); }, "Abe", "N0XYZ", 15000);
  return at_prompt && c.command("F>", "$]") && c.expect(">\r");
}

// The texts of all mail files of a directory of the home, one after the other.
std::string mail_text(const mailbox_process& box, const std::string& dir) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(box.home + "/" + dir))
    if (e.path().filename() != "list.vrn") all += read_file(e.path().string());
  return all;
}

std::string block_check(const std::string& line) {
  unsigned sum = 13;
  for (char ch : line) sum += static_cast<unsigned char>(ch);
  char t[8];
  std::snprintf(t, sizeof t, "F> %02X", (256 - sum % 256) % 256);
  return t;
}

TEST(ForwardIncoming, CompressedMailFromAUserMailbox) {
  mailbox_process box;
  prepare(box);
  box.start();
  ASSERT_TRUE(setup_user(box, "N0ABC", "abcpw")) << box.output();
  line_client p;
  ASSERT_TRUE(user_forward(p, "N0ABC", "abcpw")) << p.got;
  EXPECT_NE(p.got.find("[Varnuma-1.03-AB1D1FHMRW$]"), std::string::npos) << p.got;
  // the captured FBB mail m02, proposed and sent as FBB sent it
  std::string proposal = "FA P N0ABC N0XYZ N0XYZ 105_N0FBB 74";
  p.got.clear();
  ASSERT_TRUE(p.send("[XYZ-1.0-B1FHM$]") && p.send(proposal) && p.send(block_check(proposal)));
  ASSERT_TRUE(p.expect("FS +")) << p.got;
  p.got.clear();
  ASSERT_TRUE(p.send_raw(read_file(vectors + "m02-b1-short.frame.bin")));
  ASSERT_TRUE(p.expect("FF\r")) << p.got;
  ASSERT_TRUE(p.send("FQ"));
  EXPECT_TRUE(p.wait_closed()) << p.got;
  ASSERT_TRUE(wait_for([&] { return box.file("user/n0xyz/list.vrn").size() == 128; }));
  std::string mail = mail_text(box, "user/n0xyz");
  EXPECT_NE(mail.find("Capture B1 short"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Hello N0XYZ,\nthis is a short test message for the B1 capture.\n73 de N0ABC\n"),
            std::string::npos) << mail;
  EXPECT_NE(box.file("trace/t_n0abc.vrn").find("FS +"), std::string::npos);
}

}  // namespace
