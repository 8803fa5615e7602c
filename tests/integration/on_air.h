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

// No Dire Wolf station complained about what a mailbox handed it.
inline void expect_clean_logs(const radio_rig& rig, int stations) {
  for (int i = 0; i < stations; i++)
    for (const char* fault : {"out of range", "nvalid"})
      EXPECT_EQ(rig.log(i).find(fault), std::string::npos) << "station " << i << "\n" << rig.log(i);
}

// ---- two mailboxes forwarding to each other over the air -------------------

// A personal mail typed at a mailbox's console: "SP <to> @ <at> <subject>".
struct partner_mail {
  std::string to, at, subject, text;
};

// English text of about `bytes` bytes in lines of a terminal's width, the
// mail's number in its first line so that every mail is told apart.
inline std::string english_text(int number, std::size_t bytes) {
  static const char* const sentences[] = {
      "The club meeting moves to the second Friday of the month. ",
      "Please bring your handheld radios for the field day planning. ",
      "The repeater on the hill was off the air for two days after the storm. ",
      "We will check the antenna and the feed line next weekend. ",
      "Thanks to everybody who helped with the new mast and the cable. ",
      "The packet node now forwards mail to the neighbour mailboxes every hour. ",
      "Signal reports from the north were good on the evening net. ",
      "Remember to renew your licence before the end of the year. "};
  std::string text = "Mail number " + std::to_string(number) + " of the test.\n";
  std::string line;
  for (std::size_t i = static_cast<std::size_t>(number); text.size() + line.size() < bytes; i++) {
    std::string s = sentences[i % (sizeof sentences / sizeof *sentences)];
    if (line.size() + s.size() > 79) {
      text += line.substr(0, line.size() - 1) + "\n";
      line.clear();
    }
    line += s;
  }
  if (!line.empty()) text += line.substr(0, line.size() - 1) + "\n";
  return text + "73 de the test\n";
}

// count mails from box `from` to users at box `to`, each of about `bytes` bytes.
inline std::vector<partner_mail> partner_mails(const std::string& from, const std::string& to, int count,
                                               std::size_t bytes = 200) {
  std::vector<partner_mail> list;
  for (int i = 0; i < count; i++)
    list.push_back({"N0U" + std::string(1, static_cast<char>('A' + i % 26)), to,
                    "From " + from + " number " + std::to_string(i), english_text(i, bytes)});
  return list;
}

// The mailboxes DB0AAA on station 0 and DB0BBB on station 1 of a rig, each
// the other's forward partner with the same MD5 S&F password. DB0AAA calls
// DB0BBB (the partner line's path is the layer-2 path, here the callsign
// alone) when its sysop starts the forward; DB0BBB only answers; both end
// the FBB session when nothing is left (option U).
struct radio_partners {
  radio_rig& rig;
  mailbox_process box[2];
  const char* const call[2] = {"DB0AAA", "DB0BBB"};
  const char* const sysop[2] = {"DL1AAA", "DL1BBB"};
  std::string password;
  std::string why;   // what went wrong, for the test's message

  explicit radio_partners(radio_rig& r, std::string sf_password = "Rig5ecret")
      : rig(r), password(std::move(sf_password)) {
    for (int i = 0; i < 2; i++) {
      prepare_on_air(box[i], rig, i, call[i], "fwdtrace 1\n");
      // the sysop's own call; forwards start by hand, not by the cron job
      edit_line(box[i], "init.vrn", "sysopcall ", std::string("sysopcall ") + sysop[i]);
      edit_line(box[i], "crontab.vrn", "* * * * forward", "");
    }
    std::ofstream(box[0].home + "/fwd.vrn") << "DB0BBB AAAAAAAAAAAAAAAAAAAAAAAA DB0BBB\n     DB0BBB -D -U\n";
    std::ofstream(box[1].home + "/fwd.vrn") << "DB0AAA AAAAAAAAAAAAAAAAAAAAAAAA\n     DB0AAA -U\n";
  }

  // Both on the air, each with the other as a user who has the S&F password.
  bool start() {
    if (!rig.ready(0) || !rig.ready(1)) return fail("stations not ready\n" + rig.log(0) + rig.log(1));
    box[0].start();
    box[1].start();
    for (int i = 0; i < 2; i++) {
      if (!on_air(box[i])) return fail(std::string(call[i]) + " not on the air\n" + box[i].output());
      line_client console;
      std::string other = call[1 - i];
      if (!console.open_sysop_console(box[i].home) || !console.command("ALTER SPEECH GB") ||
          !console.command("SETUSER " + other + " PW " + password) ||
          !console.command("SETUSER " + other + " SFPWTYPE MD5") ||
          console.got.find("MD5") == std::string::npos)
        return fail("sysop console of " + std::string(call[i]) + ": " + console.got);
    }
    return true;
  }

  // The mails typed at the console of box i.
  bool type(int i, const std::vector<partner_mail>& mails) {
    line_client console;
    if (!console.open_sysop_console(box[i].home)) return fail("no console");
    for (const partner_mail& m : mails)
      if (!console.command("SP " + m.to + " @ " + m.at + " " + m.subject, "Ctrl-Z") ||
          !console.text(m.text + "/EX\n") || console.got.find("stored") == std::string::npos)
        return fail("typing at " + std::string(call[i]) + ": " + console.got);
    return true;
  }

  // DB0AAA's sysop starts the forward to DB0BBB; true when the session has
  // ended with both queues empty, within ms.
  bool forward(int ms = 600000) {
    line_client console;
    if (!console.open_sysop_console(box[0].home) ||
        !console.command("SF DB0BBB", "Forward to DB0BBB started"))
      return fail("SF: " + console.got);
    bool ended = wait_for(
        [&] {
          return box[0].file("trace/syslog_r.vrn").find("DB0BBB (") != std::string::npos &&
                 box[1].file("trace/syslog_r.vrn").find("DB0AAA (") != std::string::npos;
        },
        ms);
    if (!ended) return fail("no end of the session\n" + traces());
    for (int i = 0; i < 2; i++)
      if (access((box[i].home + "/fwd/u_" + lower(call[1 - i]) + ".vrn").c_str(), F_OK) == 0)
        return fail(std::string(call[i]) + " kept its queue: " +
                    box[i].file("fwd/u_" + lower(call[1 - i]) + ".vrn") + "\n" + traces());
    return true;
  }

  // How many mails in box i's mailbox of m.to are m as the other box stored
  // it: its subject, its R: lines and one more (box i's own, on top), and
  // below them the same bytes, which end with m's text.
  int arrived(int i, const partner_mail& m) const {
    int n = 0;
    for (auto& [got_lines, got] : below_routing(i, m))
      for (auto& [sent_lines, sent] : below_routing(1 - i, m))
        n += got_lines == sent_lines + 1 && got == sent && got.size() >= m.text.size() &&
             got.compare(got.size() - m.text.size(), std::string::npos, m.text) == 0;
    return n;
  }

  // Forward logins of DB0AAA at DB0BBB.
  int sessions() const {
    std::string log = box[1].file("trace/syslog_r.vrn");
    int n = 0;
    for (std::size_t at = log.find("DB0AAA via"); at != std::string::npos; at = log.find("DB0AAA via", at + 1)) n++;
    return n;
  }

  void stop() {
    for (auto& b : box) EXPECT_EQ(b.stop(SIGTERM), 0);
  }

  std::string traces() const {
    return "--- DB0AAA\n" + box[0].file("trace/t_db0bbb.vrn") + box[0].file("trace/syslog_r.vrn") + "--- DB0BBB\n" +
           box[1].file("trace/t_db0aaa.vrn") + box[1].file("trace/syslog_r.vrn");
  }

 private:
  // Of the mails in box i's mailbox of m.to with m's subject: the number of
  // their R: lines and what stands below them.
  std::vector<std::pair<int, std::string>> below_routing(int i, const partner_mail& m) const {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(box[i].home + "/user/" + lower(m.to), ec)) {
      if (e.path().filename() == "list.vrn") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), {});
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
  // The first line of a home file that holds `key` becomes `line` (nothing:
  // the line goes).
  static void edit_line(const mailbox_process& b, const std::string& name, const std::string& key,
                        const std::string& line) {
    std::string text = b.file(name);
    std::size_t at = text.find(key);
    if (at == std::string::npos) return;
    at = text.rfind('\n', at) + 1;   // npos + 1: the first line
    std::size_t end = text.find('\n', at);
    text.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at, line.empty() ? "" : line + "\n");
    std::ofstream(b.home + "/" + name) << text;
  }
  bool fail(const std::string& text) {
    why = text;
    return false;
  }
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};
