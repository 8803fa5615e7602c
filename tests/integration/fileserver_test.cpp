// The file server on the real binary over its TCP way in: three users whose
// terminal programs end lines with CR, CR LF and LF each upload a binary
// file with AutoBIN (every byte value in it, the data beginning with line-end
// bytes) into the writable tree, list it and fetch it back; a fetch out of
// the trees is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include "forward/crc16.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

void prepare(mailbox_process& box, int port) {
  box.set_init("boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\nfspath fs/pub +fs/up\n");
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << port << " raw\n";
  for (const char* d : {"/fs", "/fs/pub", "/fs/up"}) mkdir((box.home + d).c_str(), 0755);
  std::ofstream(box.home + "/fs/pub/hello.txt") << "hello\n";
  std::ofstream(box.home + "/secret.txt") << "secret\n";
}

TEST(FileServerEndToEnd, AutobinOverTcpWithEveryLineEnd) {
  mailbox_process box;
  int port = free_tcp_port();
  prepare(box, port);
  box.start();
  line_client console;
  ASSERT_TRUE(console.open_sysop_console(box.home)) << console.got << box.output();
  for (const char* call : {"DL1AAA", "DL1BBB", "DL1CCC"})
    ASSERT_TRUE(console.command(std::string("SETUSER ") + call + " TTYPW pw1234", prompt)) << console.got;

  std::string data = "\n\r\n";
  for (int i = 0; i < 2000; i++) data += static_cast<char>(i * 31 & 0xFF);
  crc16s crc;
  crc.add(data.data(), data.size());

  struct user {
    const char* call;
    const char* end;
  } users[] = {{"DL1AAA", "\r"}, {"DL1BBB", "\r\n"}, {"DL1CCC", "\n"}};
  for (const user& u : users) {
    SCOPED_TRACE(u.call);
    line_client c;
    ASSERT_TRUE(c.open_tcp(port) && c.expect("login: "));
    ASSERT_TRUE(c.send_raw(std::string(u.call) + u.end) && c.expect("password: "));
    c.got.clear();
    ASSERT_TRUE(c.send_raw(std::string("pw1234") + u.end) && c.expect(prompt)) << c.got;
    auto say = [&](const std::string& line, const std::string& until) {
      c.got.clear();
      return c.send_raw(line + u.end) && c.expect(until);
    };
    ASSERT_TRUE(say("FS", "pub/> ")) << c.got;
    ASSERT_TRUE(say("CD ../up", "up/> ")) << c.got;
    std::string name = std::string(u.call) + ".bin";
    ASSERT_TRUE(say("BPUT " + name, "up/" + name)) << c.got;
    // the header's line end comes with the header, the data right after it
    c.got.clear();
    ASSERT_TRUE(c.send_raw("#BIN#" + std::to_string(data.size()) + "#|" + std::to_string(crc.value()) +
                           "#$5A2B3C4D#" + name + u.end + data));
    ASSERT_TRUE(c.expect("#OK#") && c.expect("up/> ")) << c.got;
    EXPECT_NE(c.got.find("BIN-RX OK ("), std::string::npos) << c.got;
    EXPECT_EQ(box.file("fs/up/" + name), data);

    ASSERT_TRUE(say("DIR", "file(s) found.")) << c.got;
    EXPECT_NE(c.got.find(name), std::string::npos) << c.got;
    ASSERT_TRUE(say("BGET " + name, "BIN-TX OK")) << c.got;
    std::size_t start = c.got.find("#" + name + "\r");
    ASSERT_NE(start, std::string::npos) << c.got;
    EXPECT_EQ(c.got.substr(start + name.size() + 2, data.size()), data);
    ASSERT_TRUE(c.expect("up/> "));

    ASSERT_TRUE(say("GET ../../secret.txt", "up/> ")) << c.got;
    EXPECT_NE(c.got.find("Access to "), std::string::npos) << c.got;
    EXPECT_EQ(c.got.find("secret\r"), std::string::npos) << c.got;
    ASSERT_TRUE(say("QUIT", prompt)) << c.got;
    ASSERT_TRUE(say("BYE", ""));
  }
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
