// A run utility on the real binary over its TCP way in: RUNUTILS lists it,
// and a user's hostile words reach the program as plain argument strings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

TEST(RunUtilsEndToEnd, ArgumentsOverTcp) {
  mailbox_process box;
  int port = free_tcp_port();
  mkdir((box.home + "/bin").c_str(), 0755);
  std::ofstream(box.home + "/bin/args") << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
  chmod((box.home + "/bin/args").c_str(), 0755);
  std::ofstream(box.home + "/runutil.vrn") << "ARG*S bin/args echoes its arguments\n";
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, port, console, {{"G1AAA", "pw1234"}})) << console.got << box.output();
  line_client c;
  ASSERT_TRUE(c.open_tcp(port) && c.expect("login: "));
  ASSERT_TRUE(c.command("G1AAA", "password: "));
  ASSERT_TRUE(c.command("pw1234", prompt)) << c.got;
  ASSERT_TRUE(c.command("RUNUTILS", prompt));
  EXPECT_NE(c.got.find("ARG(S)"), std::string::npos) << c.got;
  ASSERT_TRUE(c.command("ARG $(touch pwned) `id` ;x", prompt));
  EXPECT_NE(c.got.find("[$(touch]\r[pwned)]\r[`id`]\r[;x]\r"), std::string::npos) << c.got;
  struct stat st;
  EXPECT_NE(stat((box.home + "/pwned").c_str(), &st), 0);
  ASSERT_TRUE(c.command("QUIT", ""));
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
