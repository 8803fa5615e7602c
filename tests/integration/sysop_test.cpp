// The sysop's commands end to end at the console socket of the real binary:
// boards made, moved, given a lifetime and their list shown; a TCP user's session ended with
// KILL; a disabled mailbox seen by a new TCP login, then enabled again; a
// normal user refused; the shell at the socket; SHUTDOWN ends the program with exit code 0, SHUTDOWN -R
// under a service manager with the restart code.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include "integration/line_client.h"
#include "integration/process.h"
#include "kernel/mainloop.h"

namespace {

const char* const prompt = line_client::prompt;

int tcp_port() { return free_tcp_port(); }

void prepare(mailbox_process& box) {
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
}

bool tcp_login(line_client& c, const char* call, const char* password) {
  if (!c.open_tcp(tcp_port()) || !c.expect("login: ")) return false;
  if (!c.command(call, "password: ")) return false;
  c.got.clear();
  if (!c.send(password)) return false;
  return answer_questions(
      c.got, [&](const std::string& until, int ms) { return c.expect(until, ms); },
      [&](const char* line) { return c.send(line); }, "Hans", "DB0ABC", 15000);
}

// The task number of the first PS line that names the text, -1 none.
int task_of(const std::string& ps, const std::string& text) {
  std::istringstream lines(ps);
  std::string line;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) return std::atoi(line.c_str());
  return -1;
}

}  // namespace

TEST(SysopEndToEnd, BoardsUsersAndTheMailboxFromTheConsole) {
  mailbox_process box;
  prepare(box);
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();

  ASSERT_TRUE(console.command("MKBOARD ALL TESTBRD")) << console.got;
  EXPECT_NE(console.got.find("Board created."), std::string::npos) << console.got;
  ASSERT_TRUE(console.command("MKBOARD / OTHER")) << console.got;
  ASSERT_TRUE(console.command("MVBOARD ALL TESTBRD OTHER")) << console.got;
  EXPECT_NE(console.got.find("Board moved."), std::string::npos) << console.got;
  ASSERT_TRUE(console.command("LIFETIME TESTBRD 45 3")) << console.got;
  EXPECT_NE(console.got.find("Lifetime OTHER/TESTBRD: 45 (min=3) days."), std::string::npos) << console.got;
  ASSERT_TRUE(console.command("CAT bulletin.vrn")) << console.got;
  EXPECT_NE(console.got.find(" testbrd   45   3"), std::string::npos) << console.got;
  std::string list = box.file("bulletin.vrn");
  EXPECT_NE(list.find(" testbrd   45   3"), std::string::npos) << list;

  ASSERT_TRUE(console.command("SETUSER G4XYZ TTYPW abc123")) << console.got;
  {
    line_client user;
    ASSERT_TRUE(tcp_login(user, "G4XYZ", "abc123")) << user.got;
    // a normal user has no sysop commands
    ASSERT_TRUE(user.command("DISABLE")) << user.got;
    EXPECT_EQ(user.got.find("Box disabled"), std::string::npos) << user.got;
    ASSERT_TRUE(console.command("PS")) << console.got;
    int id = task_of(console.got, "G4XYZ");
    ASSERT_GT(id, 0) << console.got;
    ASSERT_TRUE(console.command("KILL " + std::to_string(id))) << console.got;
    EXPECT_EQ(console.got.find("kill:"), std::string::npos) << console.got;
    EXPECT_TRUE(user.wait_closed()) << user.got;
  }
  EXPECT_NE(box.file("trace/syslog.vrn").find("G4XYZ not sysop: DISABLE"), std::string::npos)
      << box.file("trace/syslog.vrn");

  ASSERT_TRUE(console.command("DISABLE")) << console.got;
  EXPECT_NE(console.got.find("Box disabled"), std::string::npos) << console.got;
  {
    line_client user;
    ASSERT_TRUE(user.open_tcp(tcp_port()) && user.expect("login: ")) << user.got;
    ASSERT_TRUE(user.command("G4XYZ", "password: ")) << user.got;
    user.got.clear();
    ASSERT_TRUE(user.send("abc123"));
    EXPECT_TRUE(user.expect("is closed for users at the moment.")) << user.got;
  }
  ASSERT_TRUE(console.command("ENABLE")) << console.got;
  {
    line_client user;
    ASSERT_TRUE(tcp_login(user, "G4XYZ", "abc123")) << user.got;
    ASSERT_TRUE(user.command("BYE", "")) << user.got;
  }

  // the shell runs for the sysop at the socket, not on the mailbox's own terminal
  ASSERT_TRUE(console.command("OSHELL echo from-the-shell")) << console.got;
  EXPECT_NE(console.got.find("from-the-shell"), std::string::npos) << console.got;
  ASSERT_TRUE(console.send("OSHELL"));
  ASSERT_TRUE(console.send("echo in-$((6*7))-shell"));
  EXPECT_TRUE(console.expect("in-42-shell")) << console.got;
  ASSERT_TRUE(console.command("exit")) << console.got;
  EXPECT_EQ(box.output().find("from-the-shell"), std::string::npos) << box.output();

  console.got.clear();
  ASSERT_TRUE(console.send("SHUTDOWN"));
  EXPECT_EQ(box.wait_end(), 0) << box.output();
  EXPECT_NE(box.file("trace/syslog.vrn").find("shutdown by"), std::string::npos)
      << box.file("trace/syslog.vrn");
}

TEST(SysopEndToEnd, ShutdownWithRestartUnderAServiceManager) {
  mailbox_process box;
  prepare(box);
  setenv("INVOCATION_ID", "0123456789abcdef", 1);
  box.start();
  unsetenv("INVOCATION_ID");
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();
  ASSERT_TRUE(console.send("SHUTDOWN -R"));
  EXPECT_EQ(box.wait_end(), exit_restart) << box.output();
}
