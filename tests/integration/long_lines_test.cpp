// Lines longer than the mailbox reads at once, sent by users over the TCP
// way in of the real binary: a command line, the answer at the page prompt
// and a line in conversation mode stay one line each (their rest never runs
// as a command); a long line of a mail and of a text upload is stored whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The texts of all mail files in a directory of the home.
std::string mail_texts(const mailbox_process& box, const std::string& dir) {
  std::string all;
  if (DIR* d = opendir((box.home + "/" + dir).c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::string(e->d_name) != "list.vrn") all += box.file(dir + "/" + e->d_name);
    closedir(d);
  }
  return all;
}

// Collects a's output until n prompts have come.
bool prompts(line_client& c, std::size_t n) {
  return wait_for([&] { return count(c.got, prompt) >= n || !c.read_some(50); }) && count(c.got, prompt) >= n;
}

bool login(line_client& c, int port, const char* call) {
  return c.open_tcp(port) && c.expect("login: ") && c.command(call, "password: ") && c.command("pw1234", prompt);
}

TEST(LongLinesEndToEnd, OneLineSentIsOneLineRead) {
  mailbox_process box;
  int port = free_tcp_port();
  box.set_init("boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\nfspath +fs/up\n");
  mkdir((box.home + "/fs").c_str(), 0755);
  mkdir((box.home + "/fs/up").c_str(), 0755);
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, port, console, {{"G1AAA", "pw1234"}, {"G2BBB", "pw1234"}}))
      << console.got << box.output();
  line_client a, b;
  ASSERT_TRUE(login(a, port, "G1AAA")) << a.got;
  ASSERT_TRUE(login(b, port, "G2BBB")) << b.got;

  // a command line of more than 80 characters: its rest is no command
  a.got.clear();
  ASSERT_TRUE(a.send("WHOAMI" + std::string(74, ' ') + "VERSION") && a.send("WHOAMI"));
  ASSERT_TRUE(prompts(a, 2)) << a.got;
  EXPECT_EQ(count(a.got, "You are"), 2u) << a.got;
  EXPECT_EQ(a.got.find("Varnuma V1.03"), std::string::npos) << a.got;

  // the answer at the page prompt is one line too
  ASSERT_TRUE(a.command("ALTER LINES 5")) << a.got;
  ASSERT_TRUE(a.command("CMDLIST", "+?>")) << a.got;
  a.got.clear();
  ASSERT_TRUE(a.send("C  WHOAMI") && a.send("ALTER LINES 0"));
  ASSERT_TRUE(prompts(a, 2)) << a.got;
  EXPECT_EQ(a.got.find("You are"), std::string::npos) << a.got;

  // conversation mode: the rest of a long line goes to the partner as text,
  // it is no "!" escape
  ASSERT_TRUE(a.command("CONVERS G2BBB", "G2BBB")) << a.got;
  a.got.clear();
  b.got.clear();
  ASSERT_TRUE(a.send(std::string(299, 'x') + "!WHOAMI"));
  EXPECT_TRUE(b.expect("!WHOAMI", 5000)) << b.got;
  EXPECT_EQ(count(b.got, "x"), 299u) << b.got;
  ASSERT_TRUE(a.command("/Q", prompt)) << a.got;
  EXPECT_EQ(a.got.find("You are"), std::string::npos) << a.got;

  // a long line of a mail is stored as it was typed
  const std::string mail_line(400, 'y');
  ASSERT_TRUE(a.command("SP G2BBB @ DB0BOX Long line", "Ctrl-Z")) << a.got;
  ASSERT_TRUE(a.text("short\n" + mail_line + "\n/EX\n")) << a.got;
  EXPECT_NE(mail_texts(box, "user/g2bbb").find("\nshort\n" + mail_line + "\n"), std::string::npos)
      << mail_texts(box, "user/g2bbb");

  // a text upload: no line break inside a long line, "/EX" only at a line start
  ASSERT_TRUE(a.command("FS", "/> ")) << a.got;
  ASSERT_TRUE(a.command("CD up", "up/> ")) << a.got;
  ASSERT_TRUE(a.command("PUT long.txt", "/EX")) << a.got;
  const std::string upload_line(400, 'z'), ex_inside = std::string(299, 'w') + "/EXtra";
  ASSERT_TRUE(a.text("first\n" + upload_line + "\n" + ex_inside + "\nlast\n/EX\n", "up/> ")) << a.got;
  EXPECT_EQ(box.file("fs/up/long.txt"), "first\n" + upload_line + "\n" + ex_inside + "\nlast\n");
  ASSERT_TRUE(a.command("QUIT", prompt)) << a.got;
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
