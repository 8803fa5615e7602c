// The mailbox on the air: the real varnuma attached through its AGW backend
// to one Dire Wolf station, a user's AGW client on a second station of the
// simulated channel. The user connects to the mailbox's callsign, text
// passes both ways, and the link ends.
#include <gtest/gtest.h>
#include <fstream>
#include "integration/agw_client.h"
#include "integration/process.h"

namespace {

// AGW ports of this run's stations, away from the ephemeral range
int station_ports() { return 22000 + static_cast<int>(getpid() % 1000) * 4; }

void write_home_file(const mailbox_process& box, const std::string& name, const std::string& text) {
  std::ofstream(box.home + "/" + name) << text;
}

TEST(Radio, UserConnectsToTheMailboxThroughDireWolf) {
  if (!radio_rig::direwolf_installed()) GTEST_SKIP() << "direwolf is not installed";
  ASSERT_TRUE(radio_rig::chansim_built()) << radio_rig::chansim();
  radio_rig rig({"N0BOX", "N0USR"}, station_ports(), 3);
  mailbox_process box;
  std::string init = box.file("init.vrn");
  std::size_t at = init.find("boxaddress ");
  ASSERT_NE(at, std::string::npos);
  init.replace(at, init.find('\n', at) - at, "boxaddress DB0BOX.#MN.USA.NOAM\nmycall DB0BOX\ntracelevel 0");
  write_home_file(box, "init.vrn", init);
  write_home_file(box, "link.vrn",
                  "[agw]\nserver = 127.0.0.1:" + std::to_string(rig.agw_port(0)) + "\n");
  box.start();

  agw_test_client user;
  ASSERT_TRUE(user.open(rig.agw_port(1)));
  user.send('X', 0, "N0USR");
  agw_in_frame f;
  ASSERT_TRUE(user.wait('X', f, 5000));
  // the mailbox registers its call once it has found the server
  bool up = false;
  for (int i = 0; i < 100 && !up; i++) {
    up = box.file("trace/syslog_r.vrn").find("version 2005.127") != std::string::npos;
    if (!up) usleep(100000);
  }
  ASSERT_TRUE(up) << box.file("trace/syslog_r.vrn");
  user.send('C', 0, "N0USR", "DB0BOX", nullptr, 0, 0xF0);
  ASSERT_TRUE(user.wait('C', f, 60000)) << rig.log(1);
  EXPECT_NE(f.text().find("CONNECTED With"), std::string::npos) << f.text();
  // the mailbox greets the user; the user's command ends the session
  std::string got;
  ASSERT_TRUE(user.receive_until("DB0BOX", got, ">", 60000)) << got;
  user.send_text('D', "N0USR", "DB0BOX", "BYE\r");
  ASSERT_TRUE(user.wait('d', f, 90000)) << rig.log(0);
  EXPECT_STREQ(f.h.from, "DB0BOX");
  EXPECT_EQ(box.stop(SIGTERM), 0);
  // the mailbox ended its links before it let go of the server
  EXPECT_EQ(rig.log(0).find("out of range"), std::string::npos) << rig.log(0);
}

}  // namespace
