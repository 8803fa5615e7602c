// Test support for the mailbox on the air: a mailbox home attached to one
// station of a radio rig, its start once it has found its AGW server, and a
// user's AGW client on another station who connects, logs in, gives
// commands and leaves.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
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
