// The desktop as a sysop sees it: the real program in a tmux pane of 100 x 40
// cells, keys sent with send-keys, the screen read with capture-pane: the
// windows with their titles, the About box, F-key switching, the Login input
// window, the terminal's own screen (Alt-F5), a change of the terminal size,
// and Alt-X answered N (keeps running) and Y (ends with exit code 0).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include "support/file_text.h"
#include "support/tmux_pane.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The code point at a column of a UTF-8 line (0 past its end).
char32_t cell(const std::string& line, int column) {
  int col = 0;
  for (std::size_t i = 0; i < line.size(); col++) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t u = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len && i + k < line.size(); k++) u = u << 6 | (line[i + k] & 0x3F);
    if (col == column) return u;
    i += static_cast<std::size_t>(len);
  }
  return 0;
}

struct tmux_desktop {
  tmux_pane pane{"vn-console"};
  std::string home;

  tmux_desktop() {
    char dir[] = "/tmp/varnuma-tmux-XXXXXX";
    home = mkdtemp(dir);
  }
  ~tmux_desktop() { run_command("rm -rf " + home); }
  std::string tmux(const std::string& args) { return pane.tmux(args); }
  void start() {
    pane.start("env TERM=tmux-256color VARNUMA_HOME=" + home + " " VARNUMA_BINARY "; echo \\$? > " + home +
                   "/exit_code",
               100, 40);
  }
  void keys(const std::string& k) { pane.keys(k); }
  std::vector<std::string> screen(bool colours = false) { return lines_of(pane.capture(colours)); }
  bool shows(const std::string& text) {
    for (auto& line : screen())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  bool exited() { return access((home + "/exit_code").c_str(), F_OK) == 0; }
  // Waits up to 10 s for the condition.
  static bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 100; i++) {
      if (condition()) return true;
      usleep(100000);
    }
    return condition();
  }
  // Starts the program and closes its About box.
  void start_desktop() {
    start();
    ASSERT_TRUE(wait_for([&] { return shows("Varnuma Packet-Radio Mailbox") && shows("Version 1.03"); }))
        << pane.capture();
    ASSERT_TRUE(shows(" About "));
    keys("Escape");
    ASSERT_TRUE(wait_for([&] { return !shows(" About "); }));
  }
};

// Rows of the 100 x 40 screen: Monitor and Console from row 1 to 13 (a
// third), the Sysop window below; Monitor's right edge and Console's left
// edge share column 30.
constexpr int top_row = 1, sysop_row = 14, shared_column = 30;
constexpr const char* top_frame_background = "42m";   // green: the window shown on top

TEST(Desktop, ShowsItsWindowsAndSwitchesWithFunctionKeys) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tmux_desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start_desktop());
  auto s = d.screen();
  ASSERT_GT(s.size(), static_cast<std::size_t>(sysop_row));
  EXPECT_NE(s[top_row].find(" Monitor "), std::string::npos) << s[top_row];
  EXPECT_NE(s[top_row].find(" Console "), std::string::npos);
  EXPECT_NE(s[sysop_row].find(" Sysop "), std::string::npos) << s[sysop_row];
  EXPECT_NE(s[sysop_row].find("3"), std::string::npos);
  EXPECT_EQ(cell(s[top_row], shared_column), U'\u250C');   // Console lies above Monitor
  EXPECT_EQ(cell(s[sysop_row], 0), U'\u250C');
  EXPECT_EQ(cell(s[39], 99), U'\u2518');
  // the Sysop window is shown on top
  auto c = d.screen(true);
  EXPECT_NE(c[sysop_row].find(top_frame_background), std::string::npos);
  EXPECT_EQ(c[top_row].find(top_frame_background), std::string::npos);

  d.keys("F1");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return cell(d.screen()[top_row], shared_column) == U'\u2510'; }));
  c = d.screen(true);
  EXPECT_NE(c[top_row].find(top_frame_background), std::string::npos);
  EXPECT_EQ(c[sysop_row].find(top_frame_background), std::string::npos);

  d.keys("F2");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return cell(d.screen()[top_row], shared_column) == U'\u250C'; }));
  d.keys("F4");                                              // there is no window 4
  usleep(300000);
  EXPECT_EQ(cell(d.screen()[top_row], shared_column), U'\u250C');
  d.keys("F3");
  EXPECT_TRUE(tmux_desktop::wait_for(
      [&] { return d.screen(true)[sysop_row].find(top_frame_background) != std::string::npos; }));

  // Ctrl-F3: the Login input window; Esc closes it
  d.keys("C-F3");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return d.shows(" Login ") && d.shows("Call ["); }));
  d.keys("Escape");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return !d.shows(" Login "); }));

  // Alt-F5: the terminal's own screen (the banner printed before the
  // desktop) until a key, then the desktop again
  d.keys("M-F5");
  EXPECT_TRUE(tmux_desktop::wait_for([&] {
    return d.screen()[0].rfind("Varnuma Packet-Radio Mailbox V1.03", 0) == 0 && !d.shows(" Sysop ");
  }));
  d.keys("a");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return d.shows(" Sysop "); }));

  // a smaller terminal: the windows are laid out again (a third of 30 rows)
  d.tmux("resize-window -t main -x 80 -y 30");
  EXPECT_TRUE(tmux_desktop::wait_for([&] {
    auto s = d.screen();
    return s.size() == 30 && s[11].find(" Sysop ") != std::string::npos &&
           cell(s[29], 79) == U'\u2518';
  }));
  EXPECT_FALSE(d.exited());
}

TEST(Desktop, AltXAnsweredNKeepsRunningAndYShutsDownInOrder) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tmux_desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start_desktop());
  d.keys("M-x");
  ASSERT_TRUE(tmux_desktop::wait_for([&] { return d.shows("Mailbox shutdown?  (Y/N) N"); }));
  EXPECT_TRUE(d.shows(" Message "));
  d.keys("n");
  EXPECT_TRUE(tmux_desktop::wait_for([&] { return !d.shows("Mailbox shutdown?"); }));
  usleep(500000);
  EXPECT_FALSE(d.exited());

  d.keys("M-x");
  ASSERT_TRUE(tmux_desktop::wait_for([&] { return d.shows("Mailbox shutdown?"); }));
  d.keys("y");
  ASSERT_TRUE(tmux_desktop::wait_for([&] { return d.exited(); }));
  EXPECT_EQ(read_file(d.home + "/exit_code"), "0\n");
  EXPECT_NE(read_file(d.home + "/trace/syslog.vrn").find("(alt-x pressed)"), std::string::npos);
}

}  // namespace
