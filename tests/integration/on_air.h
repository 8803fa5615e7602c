// Test support for the mailbox on the air: a mailbox home attached to one
// station of a radio rig, its start once it has found its AGW server, and a
// user's AGW client on another station who connects, logs in, gives
// commands and leaves.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include "integration/agw_client.h"
#include "integration/box_pair.h"
#include "integration/mail_texts.h"
#include "integration/line_client.h"
#include "integration/process.h"

#define SKIP_WITHOUT_RADIO()                                                           \
  if (!radio_rig::direwolf_installed()) GTEST_SKIP() << "direwolf is not installed"; \
  ASSERT_TRUE(radio_rig::chansim_built()) << radio_rig::chansim()

// The link.vrn section that attaches a mailbox to station `station` of the rig.
inline std::string agw_link(const radio_rig& rig, int station) {
  return "[agw]\nserver = 127.0.0.1:" + std::to_string(rig.agw_port(station)) + "\n";
}

// The home of a mailbox with the callsign call (address call + tail) on
// station `station`, every trace line in trace/syslog_r.vrn; extra_init is
// added to init.vrn.
inline void prepare_on_air(const mailbox_process& box, const radio_rig& rig, int station,
                           const std::string& call, const std::string& extra_init = "",
                           const std::string& tail = ".#MN.USA.NOAM") {
  std::string init = box.file("init.vrn");
  std::size_t at = init.find("boxaddress ");
  ASSERT_NE(at, std::string::npos);
  init.replace(at, init.find('\n', at) - at,
               "boxaddress " + call + tail + "\nmycall " + call + "\ntracelevel 0\n" + extra_init);
  std::ofstream(box.home + "/init.vrn") << init;
  std::ofstream(box.home + "/link.vrn") << agw_link(rig, station);
}

// True once the mailbox has found its AGW server (and registered its call).
inline bool on_air(const mailbox_process& box, int ms = 10000) {
  return wait_for([&] { return box.file("trace/syslog_r.vrn").find("version 2005.127") != std::string::npos; },
                  ms);
}

// Starts the mailbox once its station listens; true when it is on the air.
inline bool start_on_air(mailbox_process& box, const radio_rig& rig, int station) {
  if (!rig.ready(station)) return false;
  box.start();
  return on_air(box);
}

// A user's AGW client on a station of the rig, linked to a mailbox's call;
// got collects what the mailbox sends.
struct radio_user {
  agw_test_client agw;
  std::string call, box_call, got;

  radio_user(std::string user_call, std::string mailbox_call)
      : call(std::move(user_call)), box_call(std::move(mailbox_call)) {}

  // Registers the call on station `station` and connects to the mailbox.
  ::testing::AssertionResult connect(const radio_rig& rig, int station = 1, int ms = 60000) {
    if (!agw.open(rig.agw_port(station))) return ::testing::AssertionFailure() << "no AGW port";
    agw_in_frame f;
    agw.send('X', 0, call.c_str());
    if (!agw.wait('X', f, 5000)) return ::testing::AssertionFailure() << "call not registered";
    agw.send('C', 0, call.c_str(), box_call.c_str(), nullptr, 0, 0xF0);
    if (!agw.wait('C', f, ms)) return ::testing::AssertionFailure() << "no link\n" << rig.log(station);
    if (f.text().find("CONNECTED With") == std::string::npos)
      return ::testing::AssertionFailure() << f.text();
    return ::testing::AssertionSuccess();
  }
  void send(const std::string& line) { agw.send_text('D', call.c_str(), box_call.c_str(), line + "\r"); }
  // Collects what the mailbox sends until it holds text.
  bool expect(const std::string& text, int ms = 60000) {
    return agw.receive_until(box_call.c_str(), got, text, ms);
  }
  // Collects what the mailbox sends until bytes stand in got after from.
  bool expect_bytes(const std::string& bytes, std::size_t from = 0, int ms = 60000) {
    agw.receive_until(box_call.c_str(), got, "", 0);   // the frames kept aside first
    for (long long end = test_now_ms() + ms; got.find(bytes, from) == std::string::npos;) {
      agw_in_frame f;
      long long left = end - test_now_ms();
      if (left <= 0 || !agw.wait('D', f, static_cast<int>(left),
                                 [&](const agw_in_frame& x) { return box_call == x.h.from; }))
        return false;
      got.append(f.data.begin(), f.data.end());
    }
    return true;
  }
  // Bytes to the mailbox in frames of at most 256 bytes, as a terminal
  // program hands them to its TNC.
  void send_bytes(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 256)
      agw.send_text('D', call.c_str(), box_call.c_str(), bytes.substr(at, 256));
  }
  bool command(const std::string& line, const std::string& until = line_client::prompt, int ms = 60000) {
    got.clear();
    send(line);
    return expect(until, ms);
  }
  // The questions of a first login answered until the prompt.
  bool first_login(const char* name, const char* homebbs, int ms = 120000) {
    return answer_questions(
        got, [&](const char* until, int wait_ms) { return expect(until, wait_ms); },
        [&](const char* line) { send(line); }, name, homebbs, ms);
  }
  // The user's last command; the mailbox ends the link.
  ::testing::AssertionResult leave(const std::string& line = "BYE", int ms = 60000) {
    send(line);
    agw_in_frame f;
    if (!agw.wait('d', f, ms)) return ::testing::AssertionFailure() << "link not ended: " << got;
    if (box_call != f.h.from) return ::testing::AssertionFailure() << "ended by " << f.h.from;
    return ::testing::AssertionSuccess();
  }
};

// No Dire Wolf station complained about what a mailbox handed it (its own
// lines; the frames it shows begin with "[" and carry what the link says).
inline void expect_clean_logs(const radio_rig& rig, int stations) {
  for (int i = 0; i < stations; i++) {
    std::string log = rig.log(i), own;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = std::min(log.find('\n', at), log.size());
      if (log[at] != '[') own += log.substr(at, end - at) + "\n";
      at = end + 1;
    }
    for (const char* fault : {"out of range", "nvalid"})
      EXPECT_EQ(own.find(fault), std::string::npos) << "station " << i << "\n" << log;
  }
}

// ---- two mailboxes forwarding to each other over the air -------------------

// A personal mail typed at a mailbox's console: "SP <to> @ <at> <subject>".
struct partner_mail {
  std::string to, at, subject, text;
};

// count mails from box `from` to users at box `to`, each of about `bytes` bytes.
// text(number, bytes) gives each mail its text.
inline std::vector<partner_mail> partner_mails(const std::string& from, const std::string& to, int count,
                                               std::size_t bytes = 200,
                                               std::string (*text)(int, std::size_t) = english_text) {
  std::vector<partner_mail> list;
  for (int i = 0; i < count; i++)
    list.push_back({"N0U" + std::string(1, static_cast<char>('A' + i % 26)), to,
                    "From " + from + " number " + std::to_string(i), text(i, bytes)});
  return list;
}

// The paired mailboxes of box_pair.h on the air: DB0AAA on station 0 and
// DB0BBB on station 1 of a rig, each the other's partner over AGW (the
// partner line's path is the layer-2 path, here the callsign alone; no
// partner line in link.vrn), each still with its TCP way in for its users.
// Both end an FBB session when nothing is left (option U).
struct radio_pair : box_pair {
  radio_rig& rig;
  explicit radio_pair(radio_rig& r) : rig(r) {}

  bool prepare() {
    if (!box_pair::prepare()) return false;
    int station = 0;
    for (box_side* s : {&a, &b}) {
      box_side& o = other(*s);
      s->write("link.vrn", "[tcp]\nlisten = 127.0.0.1 " + std::to_string(s->port) + " raw\n" + agw_link(rig, station++));
      s->write("fwd.vrn", std::string(o.call) + " AAAAAAAAAAAAAAAAAAAAAAAA " + o.call + "\n     " + o.call + " WW -D -U\n");
    }
    return true;
  }
  // Both on the air and set up.
  bool start() {
    return prepare() && rig.ready(0) && rig.ready(1) && launch() && on_air(a.box) && on_air(b.box);
  }

  // The mails typed by the user of side s.
  bool type(box_side& s, const std::vector<partner_mail>& mails) {
    line_client u;
    if (!login(s, u)) return false;
    for (const partner_mail& m : mails)
      if (!send(u, "SP " + m.to + " @ " + m.at + " " + m.subject, m.text)) return false;
    return true;
  }

  // Side s has ended its session number `sessions` to the other side, and
  // the other side has logged it out.
  bool ended(box_side& s, int sessions, int ms) {
    box_side& o = other(s);
    return wait_for(
        [&] {
          return count(s.file("trace/syslog_r.vrn"), std::string("mblogout: ") + o.call + " (") >= sessions &&
                 count(o.file("trace/syslog_r.vrn"), std::string("mblogout: ") + s.call + " (") >= sessions;
        },
        ms);
  }

  // How many mails in side r's mailbox of m.to are m as the other side
  // stored it: its subject, its R: lines and one more (r's own, on top),
  // and below them the same bytes, which end with m's text.
  int arrived(const box_side& r, const partner_mail& m) {
    int n = 0;
    for (auto& [got_lines, got] : below_routing(r, m))
      for (auto& [sent_lines, sent] : below_routing(other(r), m))
        n += got_lines == sent_lines + 1 && got == sent && got.size() >= m.text.size() &&
             got.compare(got.size() - m.text.size(), std::string::npos, m.text) == 0;
    return n;
  }

  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }

 private:
  // Of the mails in side s's mailbox of m.to with m's subject: the number of
  // their R: lines and what stands below them.
  static std::vector<std::pair<int, std::string>> below_routing(const box_side& s, const partner_mail& m) {
    std::string dir = "user/" + m.to;
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::pair<int, std::string>> found;
    for (const std::string& body : s.mails(dir)) {
      std::size_t at = body.find("\n" + m.subject + "\n");
      if (at == std::string::npos) continue;
      at += m.subject.size() + 2;
      int lines = 0;
      for (; body.compare(at, 2, "R:") == 0 && body.find('\n', at) != std::string::npos; lines++)
        at = body.find('\n', at) + 1;
      found.emplace_back(lines, body.substr(at));
    }
    return found;
  }
};
