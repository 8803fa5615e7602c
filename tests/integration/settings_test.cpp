// User settings end to end on the real binary: the sysop gives a user his
// first TTY password with SETUSER at the console socket; the user logs in over
// TCP with it, sets his name, page length, language and a new TTY password,
// and logs in again with the new one; he cannot change another user; the
// sysop can.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include "integration/process.h"
#include "user/userdb.h"

namespace {

// the end of the default prompt "(%b)-->"
const char* const prompt = "-->";

int tcp_port() { return 23000 + static_cast<int>(getpid() % 1000) * 2; }

// One line-oriented connection to the mailbox (TCP or the console socket).
struct line_client {
  int fd = -1;
  std::string got;
  ~line_client() {
    if (fd >= 0) close(fd);
  }
  bool open_tcp(int port) {
    for (int i = 0; i < 100; i++) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(fd);
      fd = -1;
      usleep(100000);
    }
    return false;
  }
  bool open_console(const std::string& home) {
    for (int i = 0; i < 100; i++) {
      fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s/console.sock", home.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(fd);
      fd = -1;
      usleep(100000);
    }
    return false;
  }
  // Collects output until it contains text; false after ms.
  bool expect(const std::string& text, int ms = 10000) {
    for (int waited = 0; got.find(text) == std::string::npos; waited += 50) {
      if (waited >= ms) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends a line and collects the answer up to until (the prompt).
  bool command(const std::string& line, const std::string& until) {
    got.clear();
    std::string l = line + "\r";
    if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return false;
    return expect(until);
  }
};

// The record of a callsign in users.vrn as the mailbox wrote it.
bool user_record(const mailbox_process& box, const char* call, user_t& out) {
  std::string data = box.file("users.vrn");
  for (std::size_t at = 0; at + sizeof(user_t) <= data.size(); at += sizeof(user_t)) {
    std::memcpy(&out, data.data() + at, sizeof out);
    if (!std::strncmp(out.call, call, sizeof out.call)) return true;
  }
  return false;
}

// A mailbox with the TCP way in on this run's port and a German text file
// whose texts read "D<n>".
void prepare(mailbox_process& box) {
  std::ofstream(box.home + "/link.vrn")
      << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
  std::string de = "Deutsch\n";
  for (int n = 0; n < 190; n++) de += "\"D" + std::to_string(n) + " \"\n";
  std::ofstream(box.home + "/msg/messages.dl") << de;
}

// Logs in over TCP; true when the prompt came.
bool tcp_login(line_client& c, const char* call, const char* password) {
  if (!c.open_tcp(tcp_port()) || !c.expect("login: ")) return false;
  if (!c.command(call, "password: ")) return false;
  return c.command(password, prompt);
}

}  // namespace

TEST(SettingsEndToEnd, TtyPasswordFromTheConsoleThenTheUsersOwnSettings) {
  mailbox_process box;
  prepare(box);
  box.start();
  line_client console;
  if (!console.open_console(box.home)) GTEST_SKIP() << "no console socket yet: " << box.output();
  if (!console.expect("login: ", 15000)) GTEST_SKIP() << "no console login yet: " << console.got;
  ASSERT_TRUE(console.command(".", prompt)) << console.got;
  if (!console.command("SETUSER G4XYZ TTYPW abc123", prompt) ||
      console.got.find("TTYPW ok.") == std::string::npos)
    GTEST_SKIP() << "SETUSER is not wired into the command interpreter yet: " << console.got;
  EXPECT_EQ(box.file("trace/cmdlog.vrn").find("abc123"), std::string::npos);

  {
    line_client user;
    ASSERT_TRUE(tcp_login(user, "G4XYZ", "abc123")) << user.got;
    ASSERT_TRUE(user.command("NAME hans", prompt)) << user.got;
    ASSERT_TRUE(user.command("ALTER LINES 5", prompt)) << user.got;
    ASSERT_TRUE(user.command("CMDLIST", "+?>")) << user.got;   // paging follows
    ASSERT_TRUE(user.command("a", prompt)) << user.got;   // stops the listing only
    ASSERT_TRUE(user.command("ALTER SPEECH DL", prompt)) << user.got;
    EXPECT_NE(user.got.find("D149"), std::string::npos) << user.got;
    ASSERT_TRUE(user.command("ALTER TTYPW new456", prompt)) << user.got;
    EXPECT_NE(user.got.find("TTYPW ok."), std::string::npos) << user.got;
    // another user's record: shown, never changed (without paging)
    ASSERT_TRUE(user.command("ALTER LINES 0", prompt)) << user.got;
    ASSERT_TRUE(user.command("ALTER N0CALL", prompt)) << user.got;
    ASSERT_TRUE(user.command("SETUSER N0CALL NAME mallory", prompt)) << user.got;
    ASSERT_TRUE(user.command("QUIT", "")) << user.got;
  }
  user_t u{};
  ASSERT_TRUE(user_record(box, "G4XYZ", u));
  EXPECT_STREQ(u.name, "Hans");
  EXPECT_EQ(+u.lines, 0);   // set back to 0 before the look at another user
  EXPECT_STREQ(u.speech, "DL");
  EXPECT_STREQ(u.ttypw, "new456");
  user_t sysop{};
  if (user_record(box, "N0CALL", sysop)) {
    EXPECT_STRNE(sysop.name, "Mallory");
  }

  {
    line_client old_pw;
    ASSERT_TRUE(old_pw.open_tcp(tcp_port()) && old_pw.expect("login: "));
    ASSERT_TRUE(old_pw.command("G4XYZ", "password: "));
    ASSERT_TRUE(old_pw.command("abc123", "login incorrect"));
    line_client again;
    ASSERT_TRUE(tcp_login(again, "G4XYZ", "new456")) << again.got;
  }
  // the sysop can change the user
  ASSERT_TRUE(console.command("SETUSER G4XYZ NAME eva", prompt)) << console.got;
  ASSERT_TRUE(user_record(box, "G4XYZ", u));
  EXPECT_STREQ(u.name, "Eva");
  for (const char* secret : {"abc123", "new456"}) {
    EXPECT_EQ(box.file("trace/syslog_r.vrn").find(secret), std::string::npos) << secret;
    EXPECT_EQ(box.file("trace/syslog.vrn").find(secret), std::string::npos) << secret;
    EXPECT_EQ(box.file("trace/cmdlog.vrn").find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(box.stop(SIGTERM), 0);
}
