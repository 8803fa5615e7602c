// Forwarding on the real binary: a scripted partner mailbox speaks the FBB
// protocol over the TCP way in (SIDs, proposals, compressed mails); and an
// independent FBB-protocol mailbox (LinFBB, a black box on the loopback)
// calls us and we call it over telnet with the B1 compressed transfer:
// personal mails in blocks of five (it forwards no bulletins to a partner),
// a 20 kB mail whose compressed form holds many 0xFF bytes (telnet
// doubling). Every mail arrives byte for byte below the R: lines, once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "integration/fbb_peer.h"
#include "integration/fbb_script.h"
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

// The mailbox N0XYZ with its sysop N0SYS, the partner trace, and link.vrn.
void prepare(mailbox_process& box, const std::string& link) {
  std::string init = box.file("init.vrn");
  for (const char* key : {"boxaddress ", "sysopcall "}) {
    std::size_t at = init.find(std::string("\n") + key);
    if (at != std::string::npos) init.erase(at + 1, init.find('\n', at + 1) - at);
  }
  init += "boxaddress N0XYZ.USA.NOAM\nsysopcall N0SYS\nmycall N0XYZ\ntracelevel 0\nfwdtrace 1\n";
  write_home_file(box, "init.vrn", init);
  write_home_file(box, "link.vrn", link);
}

// The mail files of a directory of the home (not list.vrn).
std::vector<std::string> mails(const mailbox_process& box, const std::string& dir) {
  std::vector<std::string> all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(box.home + "/" + dir, ec))
    if (e.path().filename() != "list.vrn") all.push_back(read_file(e.path().string()));
  return all;
}

// How often text stands in the mails of a directory.
int count_in(const mailbox_process& box, const std::string& dir, const std::string& text) {
  int n = 0;
  for (const std::string& m : mails(box, dir))
    for (std::size_t at = m.find(text); at != std::string::npos; at = m.find(text, at + 1)) n++;
  return n;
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

TEST(ForwardIncoming, CompressedMailFromAUserMailbox) {
  mailbox_process box;
  prepare(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(free_tcp_port()) + " raw\n");
  box.start();
  ASSERT_TRUE(setup_user(box, "N0ABC", "abcpw")) << box.output();
  line_client p;
  ASSERT_TRUE(user_forward(p, "N0ABC", "abcpw")) << p.got;
  EXPECT_NE(p.got.find("[Varnuma-1.03-AB1D1FHMRW$]"), std::string::npos) << p.got;
  // the captured FBB mail m02, proposed and sent as FBB sent it
  std::string proposal = "FA P N0ABC N0XYZ N0XYZ 105_N0FBB 74";
  p.got.clear();
  ASSERT_TRUE(p.send("[XYZ-1.0-B1FHM$]") && p.send(proposal) && p.send(fbb_block_end({proposal})));
  ASSERT_TRUE(p.expect("FS +")) << p.got;
  p.got.clear();
  ASSERT_TRUE(p.send_raw(read_file(vectors + "m02-b1-short.frame.bin")));
  ASSERT_TRUE(p.expect("FF\r")) << p.got;
  ASSERT_TRUE(p.send("FQ"));
  EXPECT_TRUE(p.wait_closed()) << p.got;
  ASSERT_TRUE(wait_for([&] { return box.file("user/n0xyz/list.vrn").size() == 128; }));
  ASSERT_EQ(mails(box, "user/n0xyz").size(), 1u);
  std::string mail = mails(box, "user/n0xyz")[0];
  EXPECT_NE(mail.find("Capture B1 short"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Hello N0XYZ,\nthis is a short test message for the B1 capture.\n73 de N0ABC\n"),
            std::string::npos) << mail;
  EXPECT_NE(box.file("trace/t_n0abc.vrn").find("FS +"), std::string::npos);
}

// Our mailbox with the TCP way in on port (telnet), the partner N0FBB
// reached over TCP with its login, and the forward file.
void prepare_partner(mailbox_process& box, int port, int fbb_port) {
  prepare(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(port) + " telnet\n" + "partner = N0FBB 127.0.0.1 " +
                   std::to_string(fbb_port) + " telnet\n" +
                   "login = N0FBB \"Callsign :\" $call\nlogin = N0FBB \"Password :\" $password\n");
  write_home_file(box, "fwdpass.vrn", "N0FBB xyzpw\n");
  chmod((box.home + "/fwdpass.vrn").c_str(), 0600);
  write_home_file(box, "fwd.vrn", "N0FBB AAAAAAAAAAAAAAAAAAAAAAAA N0FBB\n     N0ABC\n");
}

// Lines of printable noise: its compressed form is noise too, with 0xFF bytes.
std::string noise_text(std::size_t bytes) {
  std::mt19937 gen(7);
  std::string text;
  while (text.size() < bytes) {
    std::string line;
    for (int i = 0; i < 70; i++) line += static_cast<char>('!' + gen() % 94);
    if (line[0] == '/' || line[0] == '#') line[0] = 'x';
    text += line + "\n";
  }
  return text;
}

struct typed_mail {
  std::string command, title, text, dir;
};

TEST(LinFbb, ForwardsBothWaysWithB1) {
  std::vector<int> ports = free_ports(2);
  ASSERT_EQ(ports.size(), 2u);
  int box_port = ports[0], fbb_port = ports[1];
  fbb_peer peer;
  ASSERT_FALSE(peer.script.empty()) << "the fbb-peer tool is missing";
  mailbox_process box;
  prepare_partner(box, box_port, fbb_port);
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << box.output();
  ASSERT_TRUE(console.command("SETUSER N0FBB TTYPW fbbpw", prompt)) << console.got;
  ASSERT_TRUE(peer.start(fbb_port, box_port)) << peer.log();

  // FBB calls us: six mails in two blocks, one of them 20 kB of noise
  std::vector<typed_mail> first = {
      {"SP N0LOC @ N0XYZ", "Mail one", "Hello N0LOC,\nthis is mail one.\n73 de N0ABC\n", "user/n0loc"},
      {"SP N0LOC @ N0XYZ", "Mail two", "A second mail.\n", "user/n0loc"},
      {"SP N0LOC @ N0XYZ", "Mail three", "Third mail.\n", "user/n0loc"},
      {"SP N0SYS @ N0XYZ", "Mail four", "For the sysop.\n", "user/n0sys"},
      {"SP N0LOC @ N0XYZ", "Mail five", "The fifth mail.\n", "user/n0loc"},
      {"SP N0LOC @ N0XYZ", "Noise", noise_text(20000), "user/n0loc"},
  };
  {
    line_client user;
    ASSERT_TRUE(peer.user(user)) << user.got;
    for (const typed_mail& t : first) ASSERT_TRUE(fbb_peer::mail(user, t.command, t.title, t.text)) << user.got;
  }
  auto all_arrived = [&](const std::vector<typed_mail>& list) {
    for (const typed_mail& t : list)
      if (count_in(box, t.dir, t.text) < 1) return false;
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return all_arrived(first); }, 150000))
      << box.file("trace/t_n0fbb.vrn") << peer.log();
  for (const typed_mail& t : first) EXPECT_EQ(count_in(box, t.dir, t.text), 1) << t.title;
  // LinFBB's R: line is kept, ours comes on top
  for (const std::string& m : mails(box, "user/n0loc")) {
    EXPECT_NE(m.find("R:"), std::string::npos);
    EXPECT_NE(m.find("@:N0FBB.USA.NOAM"), std::string::npos) << m.substr(0, 400);
  }

  // we call FBB: it hands over the mail typed meanwhile
  typed_mail third{"SP N0LOC @ N0XYZ", "Mail seven", "Mail seven, fetched by our call.\n", "user/n0loc"};
  {
    line_client user;
    ASSERT_TRUE(peer.user(user)) << user.got;
    ASSERT_TRUE(fbb_peer::mail(user, third.command, third.title, third.text)) << user.got;
  }
  ASSERT_TRUE(console.command("SF N0FBB", "Forward to N0FBB started")) << console.got;
  ASSERT_TRUE(wait_for([&] { return all_arrived({third}); }, 90000)) << box.file("trace/t_n0fbb.vrn") << peer.log();
  EXPECT_EQ(count_in(box, third.dir, third.text), 1);
  EXPECT_NE(box.file("trace/t_n0fbb.vrn").find("[FBB Fwd outgoing connection]"), std::string::npos);

  // our mails to LinFBB: queued by their address, the session starts at once
  std::vector<std::pair<std::string, std::string>> ours = {
      {"SP N0ABC @ N0FBB Our first", "Hello N0ABC,\nthis comes from Varnuma.\n73\n"},
      {"SP N0ABC @ N0FBB Our noise", noise_text(20000)},
  };
  for (const auto& [command, text] : ours) {
    ASSERT_TRUE(console.command(command, "Ctrl-Z")) << console.got;
    ASSERT_TRUE(console.text(text + "/EX\n")) << console.got;
  }
  auto in_fbb = [&](const std::string& text) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(peer.dir + "/var/mail", ec)) {
      if (!e.is_regular_file()) continue;
      std::string body = read_file(e.path().string());
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      if (body.find(text) != std::string::npos || body.find(crlf) != std::string::npos) n++;
    }
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return in_fbb(ours[0].second) && in_fbb(ours[1].second); }, 120000))
      << box.file("trace/t_n0fbb.vrn").substr(0, 20000) << peer.log();
  for (const auto& [command, text] : ours) EXPECT_EQ(in_fbb(text), 1) << command;
  // delivered: the queue entries are settled
  EXPECT_TRUE(wait_for([&] { return box.file("fwd/u_n0fbb.vrn").find("N0ABC/") == std::string::npos; }, 30000))
      << box.file("fwd/u_n0fbb.vrn");

  // the password never reaches a trace or log
  for (const char* f : {"trace/t_n0fbb.vrn", "trace/syslog.vrn", "trace/syslog_r.vrn"})
    EXPECT_EQ(box.file(f).find("xyzpw"), std::string::npos) << f;
}

}  // namespace
