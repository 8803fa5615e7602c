// The mailbox on the air: the real varnuma attached through its AGW backend
// to one Dire Wolf station of a simulated channel. A user's AGW client on a
// second station connects to the mailbox's callsign, text passes both ways,
// and the link ends; a new user there cannot set a TTY password; the sysop of
// one mailbox works at another one's prompt through CONNECT; TNC TRACE shows
// the frames of a user's link in the Monitor window of the desktop and on
// the console socket; a station that dropped during a long READ is served
// again when it comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "integration/on_air.h"
#include "store/mail_maker.h"
#include "support/tmux_pane.h"

namespace {

const char* const prompt = line_client::prompt;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The mailbox DB0BOX on station 0 and the new user N0USR on station 1,
// linked to it and at its prompt.
class RadioUser : public ::testing::Test {
 protected:
  std::optional<radio_rig> rig;
  mailbox_process box;
  radio_user user{"N0USR", "DB0BOX"};

  void SetUp() override {
    SKIP_WITHOUT_RADIO();
    rig.emplace(std::vector<std::string>{"N0BOX", "N0USR"}, 3, radio_rig::fast_air);
    prepare_on_air(box, *rig, 0, "DB0BOX");
    ASSERT_TRUE(start_on_air(box, *rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig->log(0);
    ASSERT_TRUE(user.connect(*rig));
    ASSERT_TRUE(user.expect(prompt)) << user.got;
  }
};

TEST_F(RadioUser, ConnectsToTheMailboxThroughDireWolf) {
  EXPECT_TRUE(contains(user.got, "DB0BOX")) << user.got;
  ASSERT_TRUE(user.leave());
  EXPECT_EQ(box.stop(SIGTERM), 0);
  // the mailbox ended its links before it let go of the server
  expect_clean_logs(*rig, 2);
}

// A new user on the air has proved nothing: the TTY password, which opens
// the TCP way in, stays the sysop's to give.
TEST_F(RadioUser, NewUserOnTheAirCannotSetATtyPassword) {
  ASSERT_TRUE(user.command("ALTER TTYPW geheim1")) << user.got;
  EXPECT_TRUE(contains(user.got, "Sysop only.")) << user.got;
  EXPECT_FALSE(contains(user.got, "TTYPW ok.")) << user.got;
  ASSERT_TRUE(user.leave());
  EXPECT_EQ(box.stop(SIGTERM), 0);
  user_t u{};
  ASSERT_TRUE(user_record(box, "N0USR", u));
  EXPECT_EQ(+u.logins, 1u);   // his first login
  EXPECT_STREQ(u.ttypw, "");
  for (const char* log : {"trace/syslog_r.vrn", "trace/syslog.vrn", "trace/cmdlog.vrn"})
    EXPECT_FALSE(contains(box.file(log), "geheim1")) << log;
}

// A headless mailbox's sysops watch the Monitor on the console socket: TNC
// TRACE there sends the frames in the Monitor's format to that session, two
// sessions may watch at once, and one that switches it off gets no more.
TEST_F(RadioUser, ConsoleSocketSessionsWatchTheMonitor) {
  line_client first, second;
  ASSERT_TRUE(first.open_sysop_console(box.home)) << first.got << box.output();
  ASSERT_TRUE(second.open_sysop_console(box.home)) << second.got << box.output();
  for (line_client* c : {&first, &second}) {
    ASSERT_TRUE(c->command("TNC TRACE 0", prompt)) << c->got;
    EXPECT_TRUE(contains(c->got, "TRACE 0x0001")) << c->got;
  }
  // the Monitor switches the server's monitoring on within its next pass:
  // a command given at once may pass before
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(user.command("WHOAMI")) << user.got;
    if (first.expect("\nWHOAMI\n", 3000) && second.expect("\nWHOAMI\n", 3000)) break;
  }
  for (line_client* c : {&first, &second}) {
    EXPECT_TRUE(c->expect("\nR0 N0USR>DB0BOX>I")) << c->got;
    EXPECT_TRUE(c->expect("\nWHOAMI\n")) << c->got;
    EXPECT_TRUE(c->expect("You are (N0USR).")) << c->got;
    EXPECT_TRUE(std::regex_search(c->got, std::regex("\nT0 DB0BOX>N0USR>I[0-9]+,[CP],F0\n"))) << c->got;
  }
  ASSERT_TRUE(second.command("TNC TRACE", "TRACE off")) << second.got;
  ASSERT_TRUE(second.expect(prompt)) << second.got;
  second.got.clear();
  first.got.clear();
  ASSERT_TRUE(user.command("WHOAMI")) << user.got;
  ASSERT_TRUE(user.leave());
  EXPECT_TRUE(first.expect("\nBYE\n")) << first.got;
  EXPECT_TRUE(first.expect(">DISC,P")) << first.got;
  second.read_some(500);
  EXPECT_EQ(second.got.find("N0USR"), std::string::npos) << second.got;
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

// The sysop of A connects to mailbox B over the air from A's console socket,
// works at B's prompt and ends the link with B's BYE.
TEST(Radio, SysopConnectsToAnotherMailbox) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0AAA", "N0BBB"}, 3, radio_rig::fast_air);
  mailbox_process a, b;
  prepare_on_air(a, rig, 0, "DB0AAA");
  prepare_on_air(b, rig, 1, "DB0BBB");
  ASSERT_TRUE(rig.ready(0) && rig.ready(1)) << rig.log(0) << rig.log(1);
  a.start();
  b.start();
  ASSERT_TRUE(on_air(a)) << a.file("trace/syslog_r.vrn") << a.output();
  ASSERT_TRUE(on_air(b)) << b.file("trace/syslog_r.vrn") << b.output();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(a.home)) << console.got << a.output();
  ASSERT_TRUE(console.command("CONNECT DB0BBB", ">>> Connected to DB0BBB")) << console.got;
  // B greets A's sysop as its user DB0AAA
  ASSERT_TRUE(console.expect_after(">>> Connected to DB0BBB", prompt, 30000)) << console.got;
  EXPECT_TRUE(contains(console.got, "DB0AAA")) << console.got;
  EXPECT_TRUE(contains(console.got, "Varnuma V1.03 (Linux) - DB0BBB")) << console.got;
  // B's answer: its own home directory
  ASSERT_TRUE(console.command("VERSION", "VRN-Home:  " + b.home)) << console.got;
  ASSERT_TRUE(console.expect_after("VRN-Home:", prompt)) << console.got;
  ASSERT_TRUE(console.command("BYE", ">>> Disconnected from DB0BBB")) << console.got;
  EXPECT_TRUE(contains(console.got, "DB0BBB")) << console.got;   // B's goodbye text
  ASSERT_TRUE(console.expect_after(">>> Disconnected from DB0BBB", prompt)) << console.got;
  // A's console works on
  ASSERT_TRUE(console.command("TNC", prompt)) << console.got;
  EXPECT_TRUE(contains(console.got, "Syntax: tnc trace")) << console.got;
  EXPECT_TRUE(contains(a.file("trace/syslog_r.vrn"), "ok DB0BBB"));
  EXPECT_TRUE(contains(b.file("trace/syslog_r.vrn"), "DB0AAA (logout)")) << b.file("trace/syslog_r.vrn");

  // again, and the sysop ends the link himself while B waits at its prompt
  ASSERT_TRUE(console.command("CONNECT DB0BBB", ">>> Connected to DB0BBB")) << console.got;
  ASSERT_TRUE(console.expect_after(">>> Connected to DB0BBB", prompt, 30000)) << console.got;
  ASSERT_TRUE(console.command(":d", ">>> Disconnected from DB0BBB")) << console.got;
  ASSERT_TRUE(console.expect_after(">>> Disconnected from DB0BBB", prompt)) << console.got;
  EXPECT_TRUE(wait_for([&] { return contains(b.file("trace/syslog_r.vrn"), "DB0AAA (disc)"); }))
      << b.file("trace/syslog_r.vrn");
  EXPECT_EQ(a.stop(SIGTERM), 0);
  EXPECT_EQ(b.stop(SIGTERM), 0);
  expect_clean_logs(rig, 2);
}

// The user's station dies while the mailbox sends him a long mail; Dire Wolf
// ends the link after its retries, and with it the mailbox the session. The
// station comes back, the user connects again and his next command is
// answered: the frames the dead link left unacknowledged in the mailbox's
// Dire Wolf do not hold up the new link.
TEST(Radio, AStationThatDroppedDuringAReadIsServedWhenItComesBack) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0BOX", "N0USR"}, 3, radio_rig::fast_air);
  mailbox_process box;
  prepare_on_air(box, rig, 0, "DB0BOX");
  mail_spec long_mail;
  long_mail.to = "N0USR";
  long_mail.at = "DB0BOX";
  long_mail.type = 'P';
  long_mail.subject = "A long one";
  long_mail.text.clear();
  for (int i = 0; i < 400; i++) long_mail.text += "Line " + std::to_string(i) + " of a long mail over the air\n";
  long_mail.text += "The end of the long mail\n";
  put_mail(box.home + "/user/n0usr", std::time(nullptr) - 60, long_mail);
  ASSERT_TRUE(start_on_air(box, rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig.log(0);
  {
    radio_user user("N0USR", "DB0BOX");
    ASSERT_TRUE(user.connect(rig));
    ASSERT_TRUE(user.first_login("Otto", "DB0BOX")) << user.got;
    user.got.clear();
    user.send("READ N0USR 1");
    ASSERT_TRUE(user.expect("Line 20 ")) << user.got;
    rig.kill_station(1);
  }
  ASSERT_TRUE(wait_for([&] { return contains(box.file("trace/syslog_r.vrn"), "N0USR (disc)"); }, 180000))
      << box.file("trace/syslog_r.vrn");
  rig.restart_station(1);
  ASSERT_TRUE(rig.ready(1)) << rig.log(1);
  radio_user user("N0USR", "DB0BOX");
  ASSERT_TRUE(user.connect(rig));
  ASSERT_TRUE(user.expect(prompt)) << user.got;
  ASSERT_TRUE(user.command("DIR N0USR")) << user.got << "\n" << box.file("trace/syslog_r.vrn");
  EXPECT_TRUE(contains(user.got, "A long one")) << user.got;
  ASSERT_TRUE(user.command("READ N0USR 1", "The end of the long mail", 300000)) << user.got;
  ASSERT_TRUE(user.leave());
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

// The rows of the Monitor window (inside its frame, on the left of the
// Console window) on a screen capture.
std::vector<std::string> monitor_rows(const std::string& screen) {
  const std::string side = "\u2502";   // the frame's vertical line
  std::vector<std::string> rows;
  std::size_t at = screen.find('\n', screen.find('\n') + 1);   // below the top frame
  while (at != std::string::npos && screen.compare(at + 1, side.size(), side) == 0) {
    std::size_t end = screen.find('\n', at + 1);
    std::string inside = screen.substr(at + 1 + side.size(), end - at - 1 - side.size());
    inside = inside.substr(0, inside.find(side));
    rows.push_back(inside.substr(0, inside.find_last_not_of(' ') + 1));
    at = end;
  }
  return rows;
}

// Rows seen, alone and with the one or two rows below them ("row\nnext").
bool any_row(const std::set<std::string>& rows, const std::string& pattern) {
  std::regex re(pattern);
  for (auto& r : rows)
    if (std::regex_match(r, re)) return true;
  return false;
}

TEST(Radio, TncTraceShowsTheFramesOfPortZeroInTheMonitor) {
  SKIP_WITHOUT_RADIO();
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  radio_rig rig({"N0BOX", "N0USR"}, 3, radio_rig::fast_air);
  mailbox_process box;
  // a short greeting, so that the whole link fits in the Monitor
  prepare_on_air(box, rig, 0, "DB0BOX", "defhelp 0\n");
  for (const char* news : {"msg/aktuell.gb", "msg/aktuell.dl"}) unlink((box.home + "/" + news).c_str());
  ASSERT_TRUE(rig.ready(0)) << rig.log(0);
  // the screen as large as the desktop allows: the Monitor gets a third of it
  tmux_pane term("vn-radio");
  term.start("exec env TERM=tmux-256color VARNUMA_HOME=" + box.home + " " VARNUMA_BINARY, 100, 99);
  ASSERT_TRUE(wait_for([&] { return contains(term.capture(), " About "); })) << term.capture();
  term.keys("Escape");
  ASSERT_TRUE(on_air(box)) << box.file("trace/syslog_r.vrn");
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();
  ASSERT_TRUE(console.command("TNC TRACE 0", prompt)) << console.got;
  EXPECT_TRUE(contains(console.got, "TRACE 0x0001")) << console.got;

  // every row the Monitor shows while the user is connected
  std::set<std::string> rows;
  auto look = [&] {
    std::vector<std::string> now = monitor_rows(term.capture());
    for (std::size_t i = 0; i < now.size(); i++) {
      std::string window = now[i];
      rows.insert(window);
      for (std::size_t k = i + 1; k < now.size() && k <= i + 2; k++) rows.insert(window += "\n" + now[k]);
    }
  };
  radio_user user("N0USR", "DB0BOX");
  ASSERT_TRUE(user.connect(rig));
  ASSERT_TRUE(user.expect(prompt)) << user.got;
  look();
  ASSERT_TRUE(user.command("WHOAMI")) << user.got;
  look();
  ASSERT_TRUE(user.leave());
  wait_for([&] {
    look();
    return any_row(rows, "R0 N0USR>DB0BOX>UA,F");
  }, 5000);
  std::string all;
  for (auto& r : rows)
    if (r.find('\n') == std::string::npos) all += r + "\n";
  // "<T|R><port> <source>><destination>><kind>,<P|C|F|R>[,<PID>]", the data
  // from the next row on, CR as a line end
  for (const char* frame : {
           "R0 N0USR>DB0BOX>SABM,P",                        // the user's connect
           "T0 DB0BOX>N0USR>UA,F",
           "T0 DB0BOX>N0USR>I[0-9]+,[CP],F0\n\nVarnuma V1\\.03 \\(Linux\\) - DB0BO.*",   // the greeting
           "R0 N0USR>DB0BOX>I[0-9]+,[CP],F0\nWHOAMI",      // his commands
           "T0 DB0BOX>N0USR>I[0-9]+,[CP],F0\n\n?You are \\(N0USR\\)\\.",
           "R0 N0USR>DB0BOX>I[0-9]+,[CP],F0\nBYE",
           "R0 N0USR>DB0BOX>RR[0-9]+,[CPFR]",
           "T0 DB0BOX>N0USR>DISC,P",                        // the mailbox ends the link
           "R0 N0USR>DB0BOX>UA,F"})
    EXPECT_TRUE(any_row(rows, frame)) << frame << "\n" << all;
  // an I frame with any other PID is one decoded wrongly
  EXPECT_FALSE(any_row(rows, "[TR]0 .*>I[0-9]+,[CP],(?!F0$).*")) << all;
  // SIGTERM to the program, which ends
  pid_t pid = term.pane_pid();
  ASSERT_GT(pid, 0) << term.capture();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return kill(pid, 0) != 0; })) << term.capture();
  expect_clean_logs(rig, 2);
}

}  // namespace
