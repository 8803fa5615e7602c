// The program as a sysop starts it: switches, the usage text, the handle
// count, start-up of a fresh home directory and the orderly stop on SIGTERM;
// the start-up report of a headless mailbox; under a service manager: READY
// once the ways in are open, keep-alives, the status, STOPPING at the shutdown
// and the log lines for the journal.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include "integration/line_client.h"
#include "integration/ports.h"
#include "integration/process.h"
#include "support/notify_socket.h"

TEST(Startup, SwitchesAndUsage) {
  struct {
    std::vector<std::string> args;
    int code;
    const char* expect;
  } cases[] = {
      {{"/X"}, 0, " [/C] [/M] [/F]\n /C  use only 25 display lines"},
      {{"-f"}, 0, "FILES="},
      {{"/F", "/Q"}, 0, " [/C] [/M] [/F]"},   // the last argument is examined first
      {{"x"}, 0, " [/C] [/M] [/F]"},
  };
  for (auto& c : cases) {
    std::string out;
    char dir[] = "/tmp/varnuma-sw-XXXXXX";
    std::string home = mkdtemp(dir);
    EXPECT_EQ(run_binary(c.args, out, home), c.code) << c.args[0];
    EXPECT_EQ(out.rfind("Varnuma Packet-Radio Mailbox V1.03  \n", 0), 0u) << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    EXPECT_EQ(system(("rm -rf " + home).c_str()), 0);
  }
}

TEST(Startup, StartsOnAFreshHomeAndStopsInOrderOnSigterm) {
  mailbox_process box(false);
  box.start();
  for (int i = 0; i < 50 && box.file("trace/syslog.vrn").find("mbmainbegin") == std::string::npos;
       i++)
    usleep(100000);
  for (const char* dir : {"log", "trace", "temp", "fwd", "fwd/fbb"})
    EXPECT_EQ(access((box.home + "/" + dir).c_str(), F_OK), 0) << dir;
  EXPECT_EQ(box.stop(SIGTERM), 0);
  EXPECT_NE(box.file("trace/syslog.vrn").find("stop V1.03 Linux (signal)"), std::string::npos)
      << box.file("trace/syslog.vrn");
}

// Without the desktop the mailbox says where it lives and how it is reached:
// the home, each way in with address, port and mode (also one that could not
// be opened), the AGW servers it tries and the console socket.
TEST(Startup, HeadlessStartReportsHomeWaysInAgwServersAndConsoleSocket) {
  std::vector<int> ports = free_ports(3);
  ASSERT_EQ(ports.size(), 3u);
  mailbox_process box;
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << ports[0]
                                        << " telnet\nlisten = 192.0.2.1 " << ports[1]
                                        << " raw\n[agw]\nserver = 127.0.0.1:" << ports[2] << "\n";
  box.start();
  EXPECT_TRUE(wait_for([&] { return box.output().find("Console socket:") != std::string::npos; }))
      << box.output();
  std::string out = box.output();
  for (std::string line : {"Home directory: " + box.home + "/",
                           "TCP way in: 127.0.0.1 port " + std::to_string(ports[0]) + " telnet",
                           "TCP way in: 192.0.2.1 port " + std::to_string(ports[1]) + " not open: ",
                           "AGW server: 127.0.0.1:" + std::to_string(ports[2]),
                           "Console socket: " + box.home + "/console.sock"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

TEST(Startup, SpeaksTheNotifyProtocolOfTheServiceManager) {
  fake_manager manager(false);
  mailbox_process box;
  int port = free_tcp_port();
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << port << " raw\n";
  setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
  setenv("WATCHDOG_USEC", "1000000", 1);
  setenv("JOURNAL_STREAM", "8:4711", 1);
  box.start();
  for (const char* v : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "JOURNAL_STREAM"}) unsetenv(v);
  ASSERT_TRUE(manager.wait_for("READY=1", 10000)) << box.output();
  line_client user;   // the way in is open once the mailbox is ready
  EXPECT_TRUE(user.open_tcp(port) && user.expect("login:")) << user.got;
  usleep(1500000);
  EXPECT_EQ(box.stop(SIGTERM), 0);
  auto m = manager.messages();
  std::vector<std::string> texts;
  for (auto& x : m) texts.push_back(x.text);
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  std::ptrdiff_t ready = at("READY=1"), stopping = at("STOPPING=1");
  ASSERT_LT(stopping, static_cast<std::ptrdiff_t>(texts.size()));
  EXPECT_LT(ready, stopping);
  EXPECT_GE(std::count(texts.begin(), texts.end(), "WATCHDOG=1"), 2);
  EXPECT_LT(at("STATUS=0 users, 0 forward sessions"), static_cast<std::ptrdiff_t>(texts.size()));
  // the level-1 lines for the journal on standard error, with their priority
  EXPECT_NE(box.output().find("<6>SYSTEM: #L mbmainbegin: V1.03 Linux"), std::string::npos) << box.output();
  EXPECT_NE(box.output().find("<6>SYSTEM: #L logind: stop V1.03 Linux (signal)"), std::string::npos)
      << box.output();
}
