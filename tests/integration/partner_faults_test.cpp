// Misbehaving forward partners on the real binary, all at the same time (as
// many as fwd.vrn takes):
// partners that call us over the TCP way in and partners we call, which
// stay silent, hang up, send noise, or send proposals, answers and
// compressed frames that do not fit. Each ends only its own session, with
// the protocol's error text or by the forward timeout (set to one minute);
// a user logged in meanwhile keeps working and no partner task is left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "integration/box_home.h"
#include "integration/fbb_script.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const partner_sid = "[XYZ-1.0-B1FHM$]";   // B1 compressed, no D
constexpr int timeout_seconds = 60;                   // fwdtimeout 1
constexpr int ended_at_once = 20, ended_by_timeout = timeout_seconds + 45;

std::string captured_frame() {
  std::ifstream in(VARNUMA_SHARED_DIR "/vectors/fbb/m02-b1-short.frame.bin", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes of noise: all values, or only printable ones without line ends.
std::string noise(std::size_t n, bool printable, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += static_cast<char>(printable ? 'a' + gen() % 26 : gen() % 256);
  return s;
}

struct fault_case {
  const char* what;
  const char* call;
  bool outgoing;        // we call it; else it calls us and logs in
  bool with_mail;       // a mail waits for it (and starts our call)
  std::function<void(line_client&)> script;
  std::string sent;     // what we must send, "" nothing in particular
  bool fails;           // then "*** FBB forwarding error" and we hang up
  int within;           // seconds until we hang up after the script; 0: the partner hangs up
};

struct outcome {
  std::string got;      // what we sent it
  bool ended = false;   // we hung up in time
};

// The partner's proposal of one mail with the BID, and the answer we give.
bool propose(line_client& c, const std::string& bid) {
  std::string line = "FA P N0ABC DB0BOX DL9SYS " + bid + " 74";
  return c.send(partner_sid) && c.send(line) && c.send(fbb_block_end({line})) && c.expect("FS ");
}

// Our proposal block read, up to its check line.
bool our_block(line_client& c) {
  return c.send(partner_sid) && c.send(">") && c.expect_after("F> ", "\r", 30000);
}

std::string frame_with(std::size_t at, char byte) {
  std::string f = captured_frame();
  f[at] = byte;
  return f;
}

std::vector<fault_case> cases() {
  const std::string frame = captured_frame();
  const std::size_t header = 2 + static_cast<unsigned char>(frame[1]);   // up to the first block
  std::string asked_nothing = frame;
  asked_nothing.replace(header - 7, 6, "   100");                       // the offset text
  auto sid = [](line_client& c) { c.send(partner_sid); };
  auto send_frame = [](const std::string& bid, std::string bytes) {
    return [bid, bytes](line_client& c) {
      if (propose(c, bid) && c.expect("+\r")) c.send_raw(bytes);
    };
  };
  auto hang_up = [](line_client& c) {
    close(c.fd);
    c.fd = -1;
  };
  return {
      // partners that call us
      {"silent after the login", "N1IA", false, false, [](line_client&) {}, "", false, ended_by_timeout},
      {"binary noise instead of the SID", "N1IB", false, false,
       [](line_client& c) { c.send_raw(noise(3000, false, 1)); }, "", false, ended_at_once},
      {"six proposal lines", "N1ID", false, false,
       [](line_client& c) {
         std::vector<std::string> lines;
         for (int i = 0; i < 6; i++) lines.push_back("FA P N0ABC DB0BOX DL9SYS SIX" + std::to_string(i) + "_N0ABC 74");
         c.send(partner_sid);
         for (const std::string& l : lines) c.send(l);
         c.send(fbb_block_end(lines));
       },
       "*** too many lines in proposal", true, ended_at_once},
      {"a proposal check that does not fit", "N1IE", false, false,
       [](line_client& c) {
         std::string line = "FA P N0ABC DB0BOX DL9SYS SUM_N0ABC 74";
         std::string end = fbb_block_end({line});
         end.back() = end.back() == '0' ? '1' : '0';
         c.send(partner_sid), c.send(line), c.send(end);
       },
       "*** proposal checksum error", true, ended_at_once},
      {"an empty proposal", "N1IF", false, false, [](line_client& c) { c.send(partner_sid), c.send("F> 00"); },
       "*** empty proposal", true, ended_at_once},
      {"noise instead of proposals", "N1IG", false, false,
       [](line_client& c) {
         c.send(partner_sid);
         for (unsigned i = 0; i < 8; i++) c.send(noise(150, true, i));   // over-long lines, each one proposal line
       },
       "*** too many lines in proposal",
       true, ended_at_once},
      {"a header length that does not fit", "N1IH", false, false, send_frame("HDR_N0ABC", frame_with(1, 1)),
       "*** invalid header", true, ended_at_once},
      {"an offset we did not ask for", "N1II", false, false, send_frame("OFF_N0ABC", asked_nothing),
       "*** Offset > filesize", true, ended_at_once},
      {"a block that is none", "N1IJ", false, false, send_frame("BLK_N0ABC", frame_with(header, 3)),
       "*** rcvd invalid block-id", true, ended_at_once},
      {"a file check that does not fit", "N1IK", false, false,
       send_frame("SUM2_N0ABC", frame_with(frame.size() - 1, static_cast<char>(frame.back() ^ 0x55))),
       "*** file checksum error", true, ended_at_once},
      {"a block length beyond the data", "N1IL", false, false, send_frame("LEN_N0ABC", frame_with(header + 1, 0)), "",
       false, ended_by_timeout},
      {"hangs up in its proposal block", "N1IN", false, false,
       [=](line_client& c) { c.send(partner_sid), c.send("FA P N0ABC DB0BOX DL9SYS PRO_N0ABC 74"), hang_up(c); }, "",
       false, 0},
      {"hangs up after our answer", "N1IO", false, false,
       [=](line_client& c) { propose(c, "ANS_N0ABC") && c.expect("+\r"), hang_up(c); }, "", false, 0},
      {"hangs up in the middle of a block", "N1IM", false, false,
       [=](line_client& c) { send_frame("CUT_N0ABC", frame.substr(0, frame.size() / 2))(c), hang_up(c); }, "", false, 0},
      // partners we call
      {"its SID never comes", "N3OA", true, false, [](line_client&) {}, "", false, ended_by_timeout},
      {"its login prompt never comes", "N3OB", true, false, [](line_client&) {}, "", false, ended_by_timeout},
      {"its prompt never comes", "N3OC", true, false, sid, "", false, ended_by_timeout},
      {"noise instead of its SID", "N3OD", true, false, [](line_client& c) { c.send_raw(noise(3000, false, 3)); },
       "", false, ended_at_once},
      {"hangs up at once", "N3OE", true, false, hang_up, "", false, 0},
      {"an answer that is none", "N3OF", true, true, [](line_client& c) { our_block(c) && c.send("FS X"); },
       "*** invalid fbbstatus character", true, ended_at_once},
      {"hangs up in its turn", "N3OH", true, false,
       [=](line_client& c) { c.send(partner_sid), c.send(">"), c.expect("FF\r"), hang_up(c); }, "", false, 0},
      {"hangs up before its answer", "N3OI", true, true, [=](line_client& c) { our_block(c), hang_up(c); }, "", false,
       0},
      {"a resume offset beyond the mail", "N3OG", true, true,
       [](line_client& c) {
         if (!our_block(c) || !c.send("FS !99999")) return;
         c.expect(std::string("\0     0\0", 8));   // the whole mail instead
         c.read_some(3000);
         c.send("FQ");
       },
       std::string("\0     0\0", 8), false, ended_at_once},
  };
}

// The addressee of the mail waiting for a partner.
std::string addressee(const fault_case& c) { return std::string("DL1") + (c.call + 2); }

// A listening socket on a free loopback port; its port number.
int listen_any(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return fd;
}

// Runs one case on its connection and waits for our side to hang up.
void run_case(const fault_case& c, line_client& link, outcome& o) {
  c.script(link);
  if (link.fd >= 0 && c.within) o.ended = link.wait_closed(c.within * 1000);
  o.got = link.got;
}

}  // namespace

TEST(PartnerFaults, EachEndsOnlyItsOwnSession) {
  const std::vector<fault_case> all = cases();
  std::vector<outcome> out(all.size());
  int port = free_tcp_port();
  mailbox_process box;
  std::string link;
  std::vector<std::string> partners;
  std::vector<int> listeners;
  for (const fault_case& c : all) {
    partners.push_back(c.call);
    if (!c.outgoing) continue;
    int lport = 0;
    listeners.push_back(listen_any(lport));
    ASSERT_GE(listeners.back(), 0);
    link += "partner = " + std::string(c.call) + " 127.0.0.1 " + std::to_string(lport) + " raw\n";
    if (std::string(c.call) == "N3OB") link += "login = N3OB \"Callsign :\" $call\n";
  }
  ASSERT_TRUE(partner_box(box, port, partners, link));
  box.start();

  line_client user, console;
  ASSERT_TRUE(tcp_login(user, port, "DL1USR", "userpw", "Uwe", "DB0BOX")) << user.got << box.output();
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got;

  std::vector<std::thread> threads;
  std::vector<line_client> links(all.size());
  std::size_t listener = 0;
  for (std::size_t i = 0; i < all.size(); i++) {
    const fault_case& c = all[i];
    if (!c.outgoing) {
      threads.emplace_back([&c, &l = links[i], &o = out[i], port] {
        if (fbb_partner_login(l, port, c.call))
          run_case(c, l, o);
        else
          o.got = "no login: " + l.got;
      });
      continue;
    }
    int fd = listeners[listener++];
    threads.emplace_back([&c, &l = links[i], &o = out[i], fd] {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) == 1) {
        l.fd = accept(fd, nullptr, nullptr);
        run_case(c, l, o);
      } else {
        o.got = "never called";
      }
      close(fd);
    });
    if (c.with_mail) {
      // each to a user of its own: a user's mails follow the mailbox his last mail was sent to
      ASSERT_TRUE(console.command("SP " + addressee(c) + " @ " + c.call + " Waiting mail", "Ctrl-Z")) << console.got;
      ASSERT_TRUE(console.text("A mail for the partner.\n/EX\n")) << console.got;
    } else {
      ASSERT_TRUE(console.command("SF " + std::string(c.call), "started")) << console.got;
    }
  }
  // the user works on while the partners misbehave
  ASSERT_TRUE(user.command("DIR PATH")) << user.got;
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < all.size(); i++) {
    const fault_case& c = all[i];
    const std::string& got = out[i].got;
    if (c.within) {
      EXPECT_TRUE(out[i].ended) << c.what << ": still connected\n" << got;
    }
    std::size_t at = got.find(c.sent);
    EXPECT_NE(at, std::string::npos) << c.what << ":\n" << got;
    if (c.fails && at != std::string::npos) {
      EXPECT_NE(got.find("*** FBB forwarding error", at), std::string::npos) << c.what << ":\n" << got;
    }
  }
  ASSERT_TRUE(user.command("L")) << user.got;
  ASSERT_TRUE(wait_for([&] {
    if (!console.command("PS")) return true;
    for (const fault_case& c : all)
      if (console.got.find(c.call) != std::string::npos) return false;
    return true;
  }, 30000)) << console.got;
  // the mail sent whole is settled, the one the partner garbled stays queued
  EXPECT_TRUE(wait_for([&] { return box.file("fwd/u_n3og.vrn").find("DL1OG/") == std::string::npos; }))
      << box.file("fwd/u_n3og.vrn");
  EXPECT_NE(box.file("fwd/u_n3of.vrn").find("DL1OF/"), std::string::npos) << box.file("fwd/u_n3of.vrn");
  EXPECT_EQ(box.stop(), 0) << box.output();
}
