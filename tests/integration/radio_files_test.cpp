// Binary file transfers over the air: a user on a Dire Wolf station of the
// simulated 1200-baud channel, connected to the mailbox over AGW, stores a
// file in the file server's writable tree with AutoBIN and with YAPP and
// fetches it back both ways; every copy is the file byte for byte. The file
// spans more frames than the mailbox keeps outstanding, begins with line-end
// bytes and holds every byte value.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>
#include "forward/crc16.h"
#include "integration/on_air.h"
#include "integration/yapp_packets.h"

namespace {

// The file: line ends first, then every byte value over and over.
std::string test_file(std::size_t size) {
  std::string data = "\n\r\n";
  for (std::size_t i = 0; data.size() < size; i++) data += static_cast<char>(i * 37 & 0xFF);
  return data;
}

class RadioFiles : public ::testing::Test {
 protected:
  std::optional<radio_rig> rig;
  mailbox_process box;
  radio_user user{"N0USR", "DB0BOX"};
  const std::string data = test_file(2500);

  void SetUp() override {
    SKIP_WITHOUT_RADIO();
    rig.emplace(std::vector<std::string>{"N0BOX", "N0USR"}, 3);
    prepare_on_air(box, *rig, 0, "DB0BOX", "fspath fs/pub +fs/up\n");
    for (const char* d : {"/fs", "/fs/pub", "/fs/up"}) mkdir((box.home + d).c_str(), 0755);
    std::ofstream(box.home + "/fs/pub/down.bin", std::ios::binary) << data;
    ASSERT_TRUE(start_on_air(box, *rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig->log(0);
    ASSERT_TRUE(user.connect(*rig));
    ASSERT_TRUE(user.first_login("Otto", "DB0BOX")) << user.got;
    ASSERT_TRUE(user.command("FS", "pub/> ")) << user.got;
  }
  void TearDown() override {
    if (!rig) return;
    EXPECT_TRUE(user.command("QUIT")) << user.got;
    EXPECT_TRUE(user.leave());
    EXPECT_EQ(box.stop(SIGTERM), 0);
    expect_clean_logs(*rig, 2);
  }

};

TEST_F(RadioFiles, AutobinUpAndDown) {
  crc16s crc;
  crc.add(data.data(), data.size());
  ASSERT_TRUE(user.command("CD ../up", "up/> ")) << user.got;
  ASSERT_TRUE(user.command("BPUT radio.bin", "up/radio.bin")) << user.got;
  user.got.clear();
  user.send_bytes("#BIN#" + std::to_string(data.size()) + "#|" + std::to_string(crc.value()) + "#$5A2B3C4D#radio.bin\r");
  ASSERT_TRUE(user.expect("#OK#")) << user.got;
  user.send_bytes(data);
  ASSERT_TRUE(user.expect("up/> ", 180000)) << user.got;
  EXPECT_NE(user.got.find("BIN-RX OK ("), std::string::npos) << user.got;
  EXPECT_EQ(box.file("fs/up/radio.bin"), data);

  ASSERT_TRUE(user.command("CD ../pub", "pub/> ")) << user.got;
  ASSERT_TRUE(user.command("BGET down.bin", "BIN-TX OK", 180000)) << user.got;
  std::size_t start = user.got.find("#down.bin\r");
  ASSERT_NE(start, std::string::npos) << user.got;
  EXPECT_EQ(user.got.substr(start + 10, data.size()), data);
  ASSERT_TRUE(user.expect("pub/> ")) << user.got;
}

TEST_F(RadioFiles, YappUpAndDown) {
  ASSERT_TRUE(user.command("CD ../up", "up/> ")) << user.got;
  ASSERT_TRUE(user.command("YPUT yapp.bin", "YAPP-file")) << user.got;
  user.got.clear();
  user.send_bytes(yapp_packet(5, 1));
  ASSERT_TRUE(user.expect_bytes(yapp_packet(6, 1))) << user.got;
  user.send_bytes(yapp_header("yapp.bin", data.size(), "5A2B3C4D"));
  ASSERT_TRUE(user.expect_bytes(yapp_packet(6, 6))) << user.got;
  user.send_bytes(yapp_blocks(data) + yapp_packet(3, 1));
  ASSERT_TRUE(user.expect_bytes(yapp_packet(6, 3), 0, 180000)) << user.got;
  std::size_t from = user.got.size();
  user.send_bytes(yapp_packet(4, 1));
  ASSERT_TRUE(user.expect_bytes(yapp_packet(6, 4), from)) << user.got;
  ASSERT_TRUE(user.expect("up/> ")) << user.got;
  EXPECT_NE(user.got.find("reception complete"), std::string::npos) << user.got;
  EXPECT_EQ(box.file("fs/up/yapp.bin"), data);

  ASSERT_TRUE(user.command("CD ../pub", "pub/> ")) << user.got;
  user.got.clear();
  user.send("YGET down.bin");
  ASSERT_TRUE(user.expect_bytes(yapp_packet(5, 1))) << user.got;
  user.send_bytes(yapp_packet(6, 1));
  ASSERT_TRUE(user.expect_bytes(std::string("down.bin") + '\0')) << user.got;
  user.got.clear();
  user.send_bytes(yapp_packet(6, 6));
  // the data blocks with their checksums, then the end of the file
  std::string expected = yapp_blocks(data);
  ASSERT_TRUE(user.expect_bytes(expected + yapp_packet(3, 1), 0, 180000)) << user.got.size();
  EXPECT_EQ(user.got.find(expected), 0u);
  user.send_bytes(yapp_packet(6, 3));
  ASSERT_TRUE(user.expect_bytes(yapp_packet(4, 1), expected.size())) << user.got;
  user.send_bytes(yapp_packet(6, 4));
  ASSERT_TRUE(user.expect("pub/> ")) << user.got;
}

}  // namespace
