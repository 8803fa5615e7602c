// Forwarding on the real binary: a scripted partner mailbox speaks the FBB
// protocol over the TCP way in (SIDs, proposals, compressed mails); and an
// independent FBB-protocol mailbox (LinFBB, a black box on the loopback)
// calls us and we call it over telnet with the B1 compressed transfer:
// personal mails in blocks of five (it forwards no bulletins to a partner),
// a 20 kB mail whose compressed form holds many 0xFF bytes (telnet
// doubling). Every mail arrives byte for byte below the R: lines, once.
// A scripted partner speaks the ASCII protocol both ways: it calls us, and
// we call it over TCP with its login dialogue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "forward/fbbframe.h"
#include "integration/ascii_partner.h"
#include "integration/fbb_peer.h"
#include "integration/mail_texts.h"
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

std::string block_check(const std::string& line) {
  unsigned sum = 13;
  for (char ch : line) sum += static_cast<unsigned char>(ch);
  char t[8];
  std::snprintf(t, sizeof t, "F> %02X", (256 - sum % 256) % 256);
  return t;
}

TEST(ForwardIncoming, CompressedMailFromAUserMailbox) {
  mailbox_process box;
  n0xyz_home(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(free_tcp_port()) + " raw\n");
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
  ASSERT_EQ(mails(box, "user/n0xyz").size(), 1u);
  std::string mail = mails(box, "user/n0xyz")[0];
  EXPECT_NE(mail.find("Capture B1 short"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Hello N0XYZ,\nthis is a short test message for the B1 capture.\n73 de N0ABC\n"),
            std::string::npos) << mail;
  EXPECT_NE(box.file("trace/t_n0abc.vrn").find("FS +"), std::string::npos);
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
  linfbb_partner_home(box, box_port, fbb_port);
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

// ---- the ASCII protocol with the scripted partner N0RLI ----------------------

// Mails typed at the console: the SEND line with its subject, the text.
bool console_mail(line_client& console, const std::string& command, const std::string& text) {
  return console.command(command, "Ctrl-Z") && console.text(text + "/EX\n");
}

// The live (not deleted) lines of a queue file.
std::vector<std::string> live_lines(const mailbox_process& box, const std::string& name) {
  std::vector<std::string> out;
  std::string all = box.file(name);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    if (all[at] != ' ') out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Partner N0RLI calls us over the TCP way in: its login typed ahead, SIDs,
// then its lines until our prompt.
bool rli_calls(ascii_partner& p, int port, std::string* sid = nullptr) {
  std::string l;
  return p.c.open_tcp(port) && p.c.send_raw("N0RLI\rrlipw\r") && p.until("[Varnuma", sid) && p.until(">") &&
         p.send("[RLI-1.0-HM$]") && p.until(">");
}

// The answer of the scripted partner to one of our offers, by its addressee.
std::string rli_answer(const std::string& offer) {
  if (offer.find(" N0DEF ") != std::string::npos) return "NO - ALREADY HAVE IT";
  if (offer.find(" N0GHI ") != std::string::npos) return "LATER - BUSY";
  if (offer.find(" N0JKL ") != std::string::npos) return "REJ - NOT WANTED";
  if (offer.find(" ALL ") != std::string::npos) return "HOLD";
  return "OK";
}

struct offered {
  std::string offer, title, text;
};

// Our turn at the partner: every offer answered by rli_answer (or "OK"
// when it is not choosy), accepted mails read, until the line stop (our
// "F>" or "***done").
bool rli_takes(ascii_partner& p, std::vector<offered>& got, const std::string& stop, bool choosy = true) {
  std::string l;
  while (p.line(l)) {
    if (l == stop) return true;
    if (l.empty() || l[0] != 'S') continue;
    std::string answer = choosy ? rli_answer(l) : "OK";
    offered o{l, "", ""};
    if (!p.send(answer)) return false;
    if ((answer == "OK" || answer == "HOLD") && !p.take_mail(o.title, o.text)) return false;
    got.push_back(o);
    if (!p.send(ascii_partner::prompt)) return false;
  }
  return false;
}

// Our mailbox N0XYZ with its TCP way in and the partner N0RLI, which calls
// us (its TTY password set at the console).
class RliPartner : public ::testing::Test {
 protected:
  int port = free_tcp_port();
  mailbox_process box;
  line_client console;

  void start_box(const std::string& fwd = "N0RLI AAAAAAAAAAAAAAAAAAAAAAAA\n     N0RLI WW\n",
                 const std::string& init = "") {
    n0xyz_home(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(port) + " raw\n");
    std::filesystem::create_directory(box.home + "/fwd");
    write_home_file(box, "fwd.vrn", fwd);
    write_home_file(box, "init.vrn", box.file("init.vrn") + init);
    box.start();
    ASSERT_TRUE(console.open_sysop_console(box.home)) << box.output();
    ASSERT_TRUE(console.command("SETUSER N0RLI TTYPW rlipw", prompt)) << console.got;
  }
};

TEST_F(RliPartner, AsciiCallsUs) {
  ASSERT_NO_FATAL_FAILURE(start_box());
  for (const char* to : {"N0ABC", "N0DEF", "N0GHI", "N0JKL"})
    ASSERT_TRUE(console_mail(console, std::string("SP ") + to + " @ N0RLI For " + to, std::string("Hello ") + to + "\n"))
        << console.got;
  ASSERT_TRUE(console_mail(console, "SB ALL @ WW Bulletin", "To all.\n")) << console.got;

  ascii_partner p;
  std::string sid;
  ASSERT_TRUE(rli_calls(p, port, &sid)) << p.c.got;
  EXPECT_EQ(sid, "[Varnuma-1.03-AB1D1FHMRW$]");
  // its mails: personal, a bulletin with control bytes and a long line, a duplicate
  std::string one = "Hello N0LOC,\nthis one comes with the ASCII protocol.\n73 de N0ABC\n";
  std::string two = "Bell \x07, escape \x1b, SOH \x01, umlaut \xe4.\n" + std::string(400, 'x') + "\nend\n";
  ASSERT_TRUE(p.give_mail("SP N0LOC < N0ABC $1001_N0RLI", "Mail one", one)) << p.c.got;
  ASSERT_TRUE(p.give_mail("SB ALL @ WW < N0ABC $1002_N0RLI", "Mail two", two)) << p.c.got;
  // an over-long command line is cut, its rest is no command of its own
  ASSERT_TRUE(p.give_mail("SP N0LOC < N0ABC $1005_N0RLI " + std::string(300, 'y'), "Long offer", "Taken.\n"))
      << p.c.got;
  std::string answer;
  ASSERT_TRUE(p.send("SP N0LOC < N0ABC $1001_N0RLI") && p.line(answer)) << p.c.got;
  EXPECT_EQ(answer.substr(0, 2), "NO") << answer;
  ASSERT_TRUE(p.until(">"));
  // pipelined home-box lines, the second a duplicate: each read to its Ctrl-Z
  std::string home = "S M @ THEBOX < N0HOM $WP1_N0RLI N0RLI.USA.NOAM " + std::to_string(time(nullptr) - 60) + " ";
  ASSERT_TRUE(p.c.send_raw(home + "\r\x1a\r" + home + "\r\x1a\r"));
  ASSERT_TRUE(p.until(">") && p.until(">")) << p.c.got;
  // it hands over: our mails, each answered by its addressee
  std::vector<offered> got;
  ASSERT_TRUE(p.send("F>") && rli_takes(p, got, "***done")) << p.c.got;
  ASSERT_EQ(got.size(), 5u) << p.c.got;
  EXPECT_EQ(got[0].offer.rfind("SP N0ABC < N0SYS $", 0), 0u) << got[0].offer;
  EXPECT_EQ(got[0].title, "For N0ABC");
  EXPECT_EQ(got[0].text.rfind("R:", 0), 0u) << got[0].text;
  EXPECT_NE(got[0].text.find("\nHello N0ABC\n"), std::string::npos) << got[0].text;
  EXPECT_EQ(got[4].offer.rfind("SB ALL @ WW < N0SYS $", 0), 0u) << got[4].offer;
  EXPECT_NE(got[4].text.find("To all.\n"), std::string::npos) << got[4].text;
  EXPECT_TRUE(p.c.wait_closed()) << p.c.got;

  // stored once, byte for byte below the R: lines
  EXPECT_EQ(count_in(box, "user/n0loc", "\n" + one), 1);
  EXPECT_EQ(count_in(box, "info/all", "\n" + two), 1);
  EXPECT_EQ(count_in(box, "user/n0loc", "\nLong offer\nR:"), 1);   // its title is the subject
  user_t loc;
  ASSERT_TRUE(user_record(box, "N0HOM", loc));
  EXPECT_STREQ(loc.mybbs, "N0RLI.USA.NOAM");
  // settled: only the mail the partner wants later stays queued
  std::vector<std::string> left = live_lines(box, "fwd/u_n0rli.vrn");
  ASSERT_EQ(left.size(), 1u) << box.file("fwd/u_n0rli.vrn");
  EXPECT_EQ(left[0].rfind("N0GHI/", 0), 0u) << left[0];
  EXPECT_TRUE(live_lines(box, "fwd/i_n0rli.vrn").empty());
  std::string hold = box.file("trace/sfhold.vrn");
  EXPECT_NE(hold.find("N0JKL  @ N0RLI"), std::string::npos) << hold;
  EXPECT_NE(hold.find("rejected"), std::string::npos) << hold;
  EXPECT_NE(hold.find("already rcvd"), std::string::npos) << hold;

  // it hangs up in the middle of a mail: nothing of it is stored
  {
    ascii_partner cut;
    ASSERT_TRUE(rli_calls(cut, port)) << cut.c.got;
    ASSERT_TRUE(cut.send("SP N0LOC < N0ABC $1003_N0RLI") && cut.until("OK"));
    ASSERT_TRUE(cut.c.send_raw("Half mail\rthe first line of a mail that never ends\r"));
    usleep(300000);
  }
  ASSERT_TRUE(console.command("DIR OUTSTANDING", prompt)) << console.got;
  EXPECT_EQ(count_in(box, "user/n0loc", "never ends"), 0);
  // the next call offers it again and it is taken; the deferred mail goes now
  ascii_partner again;
  ASSERT_TRUE(rli_calls(again, port)) << again.c.got;
  ASSERT_TRUE(again.give_mail("SP N0LOC < N0ABC $1003_N0RLI", "Whole mail", "Now complete.\n")) << again.c.got;
  got.clear();
  ASSERT_TRUE(again.send("F>") && rli_takes(again, got, "***done", false)) << again.c.got;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offer.rfind("SP N0GHI < N0SYS $", 0), 0u) << got[0].offer;
  EXPECT_TRUE(live_lines(box, "fwd/u_n0rli.vrn").empty()) << box.file("fwd/u_n0rli.vrn");
  EXPECT_EQ(count_in(box, "user/n0loc", "\nNow complete.\n"), 1);
  EXPECT_NE(box.file("trace/t_n0rli.vrn").find("[RLI Fwd incoming connection]"), std::string::npos);
}

TEST_F(RliPartner, AsciiBadCommandsEndOnlyTheirSession) {
  ASSERT_NO_FATAL_FAILURE(start_box());
  // "S" is SEND; lone prompts are ignored six times, the seventh ends it
  ascii_partner p;
  ASSERT_TRUE(rli_calls(p, port)) << p.c.got;
  ASSERT_TRUE(p.give_mail("S N0LOC < N0ABC $3001_N0RLI", "Plain S", "Sent with S.\n")) << p.c.got;
  for (int i = 0; i < 6; i++) ASSERT_TRUE(p.send(">") && p.until(">")) << i << p.c.got;
  ASSERT_TRUE(p.send(">") && p.until("***syntax_error")) << p.c.got;
  EXPECT_TRUE(p.c.wait_closed()) << p.c.got;
  EXPECT_EQ(count_in(box, "user/n0loc", "\nSent with S.\n"), 1);
  // noise instead of a command, then the mailbox serves the next caller
  ascii_partner noise;
  ASSERT_TRUE(rli_calls(noise, port)) << noise.c.got;
  ASSERT_TRUE(noise.c.send_raw(std::string("\x01\x02\xff\xfe\x1b[2J\x7f garbage\r")) &&
              noise.until("***syntax_error")) << noise.c.got;
  EXPECT_TRUE(noise.c.wait_closed()) << noise.c.got;
  EXPECT_TRUE(console.command("DIR OUTSTANDING", prompt)) << console.got;
  ascii_partner next;
  ASSERT_TRUE(rli_calls(next, port) && next.send("F>") && next.until("***done")) << next.c.got;
}

// A partner that falls silent while we wait for its answer is cut off by
// the time-out (fwdtimeout 1 minute here); the mail stays queued.
TEST_F(RliPartner, AsciiSilentPartnerEndsByTheTimeout) {
  ASSERT_NO_FATAL_FAILURE(start_box("N0RLI AAAAAAAAAAAAAAAAAAAAAAAA\n     N0RLI WW\n", "fwdtimeout 1\n"));
  ASSERT_TRUE(console_mail(console, "SP N0ABC @ N0RLI Waiting", "It waits.\n")) << console.got;
  ascii_partner p;
  ASSERT_TRUE(rli_calls(p, port) && p.send("F>") && p.until("SP N0ABC < N0SYS $")) << p.c.got;
  EXPECT_TRUE(p.c.wait_closed(100000)) << p.c.got;
  EXPECT_EQ(live_lines(box, "fwd/u_n0rli.vrn").size(), 1u) << box.file("fwd/u_n0rli.vrn");
  EXPECT_TRUE(console.command("DIR OUTSTANDING", "> N0ABC")) << console.got;
}

// The erase and home-box lines for a partner with option E (the title on a
// line of its own, one line at a time) and for TheBox mailboxes (one at a
// time, the home mailbox cut at its first '.'; before version 1.8 none).
TEST_F(RliPartner, AsciiEraseAndHomeBoxLinesByPartnerKind) {
  ASSERT_NO_FATAL_FAILURE(
      start_box("N0RLI AAAAAAAAAAAAAAAAAAAAAAAA\n     N0RLI -E\nN0TBX AAAAAAAAAAAAAAAAAAAAAAAA\n     N0TBX\n"));
  const std::string home = "M @ THEBOX < N0U000 $WP000_N0XYZ N0XYZ.USA.NOAM 1767225600\n";
  const std::string erase = "E @ THEBOX < N0XYZ $EM001_N0XYZ 123_N0ABC\n";
  struct kind {
    const char* call;
    const char* sid;
    std::vector<std::string> lines;   // what goes out, each up to its Ctrl-Z
  } kinds[] = {
      {"N0RLI", "[RLI-1.0-DHM$]",
       {"S M @ THEBOX < N0U000 $WP000_N0XYZ|N0XYZ.USA.NOAM 1767225600||", "S E @ THEBOX < N0XYZ $EM001_N0XYZ|123_N0ABC||"}},
      {"N0TBX", "[THEBOX-1.9-DHM$]",
       {"S M @ THEBOX < N0U000 $WP000_N0XYZ N0XYZ 1767225600 |", "S E @ THEBOX < N0XYZ $EM001_N0XYZ 123_N0ABC |"}},
      {"N0TBX", "[THEBOX-1.7-DHM$]", {}},
  };
  for (const kind& k : kinds) {
    ASSERT_TRUE(console.command(std::string("SETUSER ") + k.call + " TTYPW rlipw", prompt)) << console.got;
    write_home_file(box, std::string("fwd/m_") + (k.call[2] == 'R' ? "n0rli" : "n0tbx") + ".vrn", home + erase);
    ascii_partner p;
    ASSERT_TRUE(p.c.open_tcp(port) && p.c.send_raw(std::string(k.call) + "\rrlipw\r") && p.until("[Varnuma") &&
                p.until(">") && p.send(k.sid) && p.until(">") && p.send("F>"))
        << p.c.got;
    for (const std::string& expected : k.lines) {
      std::string got, l;
      while (p.line(l) && l.find('\x1a') == std::string::npos) got += l + "|";
      EXPECT_EQ(got, expected) << k.sid;
      // nothing more comes before this line's prompt
      ASSERT_FALSE(p.c.expect_after("\x1a", "S ", 500)) << p.c.got;
      ASSERT_TRUE(p.send("OK") && p.send(ascii_partner::prompt));
    }
    if (k.lines.empty()) {
      EXPECT_TRUE(p.until("***done")) << p.c.got;
    }
    p.hangup();
    usleep(1000000);   // the session lingering for more mail sees the link gone
  }
}

// We call N0RLI: its login dialogue as in the capture, its SID with D,
// prompts; our SID answers with the letters we share.
bool rli_answers_call(ascii_partner& p) {
  std::string l;
  return p.take_call() && p.c.send_raw("\r\nN0RLI BBS. TELNET Access\r\n\r\nCallsign : ") && p.line(l) &&
         l.rfind("N0XYZ", 0) == 0 && p.c.send_raw("Password : ") && p.line(l) && l == "rlipw" &&
         p.send("[RLI-1.0-DHM$]\rWelcome to the N0RLI test partner\r" + std::string(ascii_partner::prompt)) &&
         p.line(l) && l == "[Varnuma-1.03-DHM$]" && p.send(ascii_partner::prompt);
}

TEST(AsciiForward, WeCallThePartner) {
  std::vector<int> ports = free_ports(1);
  ASSERT_EQ(ports.size(), 1u);
  ascii_partner p;
  ASSERT_TRUE(p.listen_on(ports[0]));
  mailbox_process box;
  n0xyz_home(box, "[tcp]\nlisten = 127.0.0.1 " + std::to_string(free_tcp_port()) + " raw\npartner = N0RLI 127.0.0.1 " +
                   std::to_string(ports[0]) + " raw\nlogin = N0RLI \"Callsign :\" $call\n" +
                   "login = N0RLI \"Password :\" $password\n");
  write_home_file(box, "fwdpass.vrn", "N0RLI rlipw\n");
  chmod((box.home + "/fwdpass.vrn").c_str(), 0600);
  // option D: queued mails wait for our call
  write_home_file(box, "fwd.vrn", "N0RLI AAAAAAAAAAAAAAAAAAAAAAAA N0RLI\n     N0RLI WW -D\n");
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << box.output();
  std::string noise = noise_text(20000);
  ASSERT_TRUE(console_mail(console, "SP N0ABC @ N0RLI First", "The first mail.\n")) << console.got;
  ASSERT_TRUE(console_mail(console, "SP N0ABC @ N0RLI Noise", noise)) << console.got;
  std::string file;
  for (int i = 0; i < 600; i++) file += static_cast<char>((i * 37 + 11) % 256);   // 0x1a, CR, LF, 0xff and NUL too
  write_home_file(box, "part.bin", file);
  ASSERT_TRUE(console.command("SP N0ABC @ N0RLI Binary", "Ctrl-Z")) << console.got;
  ASSERT_TRUE(console.text("A file follows.\n.attach " + box.home + "/part.bin\n")) << console.got;
  ASSERT_TRUE(console_mail(console, "SB ALL @ WW #30 Kepler", "Elements.\n")) << console.got;

  // first call: it hangs up in the middle of the long mail
  ASSERT_TRUE(console.command("SF N0RLI", "Forward to N0RLI started")) << console.got;
  ASSERT_TRUE(rli_answers_call(p)) << p.c.got << box.file("trace/t_n0rli.vrn");
  std::string l, title, text;
  ASSERT_TRUE(p.until("SP N0ABC < N0SYS $", &l) && p.send("OK") && p.take_mail(title, text)) << p.c.got;
  EXPECT_EQ(title, "First");
  ASSERT_TRUE(p.send(ascii_partner::prompt) && p.until("SP N0ABC < N0SYS $") && p.send("OK") && p.line(title) &&
              p.line(l));
  p.hangup();
  ASSERT_TRUE(wait_for([&] { return live_lines(box, "fwd/u_n0rli.vrn").size() == 2; }, 20000))
      << box.file("fwd/u_n0rli.vrn");
  EXPECT_TRUE(console.command("DIR OUTSTANDING", "> N0ABC")) << console.got;

  // second call: the rest goes, with the lifetime for a partner with D;
  // then it hands over one mail of its own
  ASSERT_TRUE(wait_for([&] { return console.command("SF N0RLI", prompt) &&
                                    console.got.find("started") != std::string::npos; }, 20000)) << console.got;
  ASSERT_TRUE(rli_answers_call(p)) << p.c.got;
  ASSERT_TRUE(p.until("SP N0ABC < N0SYS $") && p.send("OK") && p.take_mail(title, text)) << p.c.got;
  EXPECT_EQ(title, "Noise");
  EXPECT_NE(text.find("\n" + noise), std::string::npos);
  // the mail with a binary part: its text, then AutoBIN without Ctrl-Z
  ASSERT_TRUE(p.send(ascii_partner::prompt) && p.until("SP N0ABC < N0SYS $") && p.send("OK") && p.line(title));
  EXPECT_EQ(title, "Binary");
  std::string bin;
  ASSERT_TRUE(p.until("A file follows.") && p.line(l)) << p.c.got;
  ASSERT_EQ(l.rfind("#BIN#00600#|", 0), 0u) << l;
  ASSERT_TRUE(p.bytes(file.size(), bin)) << p.c.got.size();
  EXPECT_EQ(bin, file);
  // a "|>" prompt reports a CRC failure: the mail is offered again
  ASSERT_TRUE(p.send("|>") && p.until("SP N0ABC < N0SYS $") && p.send("OK") && p.until("#BIN#") &&
              p.bytes(file.size(), bin)) << p.c.got;
  EXPECT_EQ(bin, file);
  ASSERT_TRUE(p.send(ascii_partner::prompt) && p.until("SB ALL @ WW < N0SYS $", &l)) << p.c.got;
  EXPECT_EQ(l.substr(l.size() - 5), " # 30") << l;
  ASSERT_TRUE(p.send("OK") && p.take_mail(title, text) && p.send(ascii_partner::prompt)) << p.c.got;
  ASSERT_TRUE(p.until("F>")) << p.c.got;
  ASSERT_TRUE(p.give_mail("SP N0LOC < N0ABC $2001_N0RLI", "Back to you", "From the partner.\n")) << p.c.got;
  ASSERT_TRUE(p.send("F>") && p.until("F>") && p.send("***done")) << p.c.got;
  EXPECT_TRUE(p.c.wait_closed()) << p.c.got;
  EXPECT_EQ(count_in(box, "user/n0loc", "\nFrom the partner.\n"), 1);
  EXPECT_TRUE(live_lines(box, "fwd/u_n0rli.vrn").empty()) << box.file("fwd/u_n0rli.vrn");
  EXPECT_TRUE(live_lines(box, "fwd/i_n0rli.vrn").empty()) << box.file("fwd/i_n0rli.vrn");

  // third call: erase and home-box lines, twelve back to back before their
  // prompts are awaited; a short line and a line sent before are not sent
  std::string m;
  for (int i = 0; i < 13; i++) {
    char line[80];
    std::snprintf(line, sizeof line, "M @ THEBOX < N0U%03d $WP%03d_N0XYZ N0XYZ.USA.NOAM 1767225600\n", i, i);
    m += line;
  }
  m += "E @ X < Y $SHORT 1\n M @ THEBOX < N0OLD $WPOLD_N0XYZ N0XYZ.USA.NOAM 1767225600\n";
  write_home_file(box, "fwd/m_n0rli.vrn", m);
  ASSERT_TRUE(wait_for([&] { return console.command("SF N0RLI", prompt) &&
                                    console.got.find("started") != std::string::npos; }, 20000)) << console.got;
  ASSERT_TRUE(rli_answers_call(p)) << p.c.got;
  std::vector<std::string> offers;
  while (offers.size() < 12 && p.line(l)) {
    if (l.rfind("S ", 0) == 0) offers.push_back(l);
    ASSERT_EQ(l.find('>'), std::string::npos) << l;   // no prompt awaited meanwhile
  }
  ASSERT_EQ(offers.size(), 12u) << p.c.got;
  EXPECT_EQ(offers[0], "S M @ THEBOX < N0U000 $WP000_N0XYZ N0XYZ.USA.NOAM 1767225600 ");
  for (int i = 0; i < 12; i++) ASSERT_TRUE(p.send("OK") && p.send(ascii_partner::prompt));
  ASSERT_TRUE(p.until("S M @ THEBOX < N0U012 ", &l)) << p.c.got;
  ASSERT_TRUE(p.until("\x1a") && p.send("OK") && p.send(ascii_partner::prompt));
  // every line is done: the file is gone
  EXPECT_TRUE(wait_for([&] { return box.file("fwd/m_n0rli.vrn").empty(); }, 10000)) << box.file("fwd/m_n0rli.vrn");
  p.hangup();
  EXPECT_EQ(box.file("trace/t_n0rli.vrn").find("N0OLD"), std::string::npos);
  EXPECT_EQ(box.file("trace/t_n0rli.vrn").find("$SHORT"), std::string::npos);
  EXPECT_EQ(box.file("trace/t_n0rli.vrn").find("rlipw"), std::string::npos);
}

// The FBB protocol without compression carries erase and home-box lines as
// proposals with the text "***sysfile", both ways; a settled block takes
// them out of the m queue.
TEST_F(RliPartner, FbbEraseAndHomeBoxLinesInABlock) {
  ASSERT_NO_FATAL_FAILURE(start_box());
  write_home_file(box, "fwd/m_n0rli.vrn",
                  "M @ THEBOX < N0U000 $WP000_N0XYZ N0XYZ.USA.NOAM 1767225600\n"
                  "E @ THEBOX < N0XYZ $EM001_N0XYZ 123_N0ABC\n");
  ascii_partner p;
  ASSERT_TRUE(p.c.open_tcp(port) && p.c.send_raw("N0RLI\rrlipw\r") && p.until("[Varnuma") && p.until(">") &&
              p.send("[RLI-1.0-DFHM$]")) << p.c.got;
  // its home-box line
  auto block = [](const std::vector<std::string>& lines) {
    proposal_check check;
    std::string out;
    for (const std::string& l : lines) {
      check.add(l);
      out += l + "\r";
    }
    return out + "F>" + check.text(true) + "\r";
  };
  ASSERT_TRUE(p.c.send_raw(block({"FD B N0HOM THEBOX M WP9_N0RLI 80"})) && p.until("FS +")) << p.c.got;
  ASSERT_TRUE(p.c.send_raw("N0RLI.USA.NOAM " + std::to_string(time(nullptr) - 60) + "\r***sysfile\r\r\x1a\r"));
  // ours: one block of both lines
  std::vector<std::string> proposals(2);
  std::string check;
  ASSERT_TRUE(p.until("FD ", &proposals[0]) && p.line(proposals[1]) && p.until("F>", &check)) << p.c.got;
  EXPECT_EQ(proposals[0], "FD B N0U000 THEBOX M WP000_N0XYZ 80");
  EXPECT_EQ(proposals[1], "FD B N0XYZ THEBOX E EM001_N0XYZ 80");
  EXPECT_EQ(check + "\r", block(proposals).substr(block(proposals).rfind("F>")));
  ASSERT_TRUE(p.send("FS ++"));
  for (const char* title : {"N0XYZ.USA.NOAM 1767225600", "123_N0ABC"}) {
    std::string t, text;
    ASSERT_TRUE(p.take_mail(t, text)) << p.c.got;
    EXPECT_EQ(t, title);
    EXPECT_EQ(text, "\n***sysfile\n\n");
  }
  ASSERT_TRUE(p.send("FQ"));
  EXPECT_TRUE(p.c.wait_closed()) << p.c.got;
  EXPECT_TRUE(wait_for([&] { return box.file("fwd/m_n0rli.vrn").empty(); })) << box.file("fwd/m_n0rli.vrn");
  user_t hom;
  ASSERT_TRUE(user_record(box, "N0HOM", hom));
  EXPECT_STREQ(hom.mybbs, "N0RLI.USA.NOAM");
}

}  // namespace
