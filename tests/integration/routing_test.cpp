// Routing end to end on the real binary: with two partners in fwd.vrn a
// user sends over TCP a personal mail to a user at a remote mailbox and a
// bulletin @ WW; both land in the right queue files with their forward
// lines and this mailbox's R: line, DIR OUTSTANDING, DIR PATH, PATH and
// STATUS LIMITS show them, a mail to SYSOP @ the own callsign reaches the
// sysop's mailbox without a Reply-To line, and a restart keeps the queues.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include "config/parameters.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "user/userdb.h"

namespace {

const char* const prompt = line_client::prompt;
const char* const text_prompt = "Ctrl-Z";

int tcp_port() { return free_tcp_port(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void prepare(mailbox_process& box) {
  std::string init = box.file("init.vrn");
  for (const char* key : {"boxaddress ", "sysopcall "}) {
    std::size_t at = init.find(std::string("\n") + key);
    if (at != std::string::npos) init.erase(at + 1, init.find('\n', at + 1) - at);
  }
  init += "boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\ntracelevel 0\n";
  std::ofstream(box.home + "/init.vrn") << init;
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
  std::ofstream(box.home + "/fwd.vrn") << "; two partners\n"
                                       << "DB0AAA - DB0AAA-8\n     WW EU -D\n"
                                       << "DB0BBB - DB0BBB-8\n     .#NRW.DEU.EU\n";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(box.home.c_str()), 0);
  parload();
  userinit();
  user_t u;
  ASSERT_TRUE(loaduser("DL1ABC", &u, 1));
  std::snprintf(u.ttypw, sizeof u.ttypw, "abc123");
  std::snprintf(u.name, sizeof u.name, "Hans");
  std::snprintf(u.mybbs, sizeof u.mybbs, "DB0BOX");
  std::snprintf(u.speech, sizeof u.speech, "GB");
  u.mybbsok = 1;
  saveuser(&u);
  usercache_clear();
  ASSERT_EQ(chdir(cwd), 0);
}

// The only mail file of a directory of the home.
std::string only_mail(const mailbox_process& box, const std::string& dir) {
  std::string list = box.file(dir + "/list.vrn");
  if (list.size() != 128) return "";
  std::string name = list.substr(0, 7);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return box.file(dir + "/" + name);
}

}  // namespace

TEST(RoutingEndToEnd, MailsAreQueuedForTheirPartnersAndSurviveARestart) {
  mailbox_process box;
  prepare(box);
  if (HasFatalFailure()) return;
  box.start();
  line_client hans;
  ASSERT_TRUE(tcp_login(hans, tcp_port(), "DL1ABC", "abc123", "Hans", "DB0BOX", 20000)) << hans.got << box.output();

  ASSERT_TRUE(hans.command("SP DL1XYZ @ DB0ZZZ.#NRW.DEU.EU Hello over there", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.text("A personal mail\n/EX\n")) << hans.got;
  ASSERT_TRUE(hans.command("SB ALL @ WW Hello world", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.text("A bulletin\n/EX\n")) << hans.got;
  ASSERT_TRUE(hans.command("SP SYSOP @ DB0BOX For the sysop", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.text("A local mail\n/EX\n")) << hans.got;

  // the queues and the mails' forward lines
  std::string personal = only_mail(box, "user/dl1xyz");
  std::string bulletin = only_mail(box, "info/all");
  ASSERT_FALSE(personal.empty()) << box.output();
  ASSERT_FALSE(bulletin.empty()) << box.output();
  std::string u = box.file("fwd/u_db0bbb.vrn"), i = box.file("fwd/i_db0aaa.vrn");
  EXPECT_EQ(u.rfind("DL1XYZ/", 0), 0u) << u;
  EXPECT_EQ(i.rfind("ALL/", 0), 0u) << i;
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 1) << u;
  EXPECT_EQ(std::count(i.begin(), i.end(), '\n'), 1) << i;
  EXPECT_FALSE(box.file("fwd/i_db0bbb.vrn").size() || box.file("fwd/u_db0aaa.vrn").size());
  std::string pline = personal.substr(personal.find('\n') + 1, 7);
  std::string bline = bulletin.substr(bulletin.find('\n') + 1, 7);
  EXPECT_EQ(pline, "DB0BBB ");
  EXPECT_EQ(bline, "DB0AAA ");
  EXPECT_TRUE(contains(personal, "z @:DB0BOX.#MN.USA.NOAM [")) << personal;
  EXPECT_TRUE(contains(personal, "] VARNUMA1.03")) << personal;

  // SYSOP @ the own callsign is a personal mail of the sysop, without Reply-To
  std::string sysop = only_mail(box, "user/dl9sys");
  ASSERT_FALSE(sysop.empty()) << box.output();
  EXPECT_FALSE(contains(sysop, "Reply-To:")) << sysop;
  EXPECT_TRUE(box.file("info/tmp/list.vrn").empty());

  ASSERT_TRUE(hans.command("DIR OUTSTANDING")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Forward queue of DB0AAA:")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Forward queue of DB0BBB:")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "DL1ABC > DL1XYZ ")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "DL1ABC > ALL ")) << hans.got;
  ASSERT_TRUE(hans.command("DIR PATH")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "DB0BBB APAAAAAAAAAAAAAAAAAAAAAA DB0BBB-8")) << hans.got;
  ASSERT_TRUE(hans.command("PATH DB0ZZZ.#NRW.DEU.EU")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "DB0BBB")) << hans.got;
  ASSERT_TRUE(hans.command("STATUS LIMITS")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "fwdpartners        2          24")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "fwddest            5         250")) << hans.got;
  hans.send("QUIT");

  // a restart keeps the queues
  EXPECT_EQ(box.stop(), 0) << box.output();
  box.start();
  line_client again;
  ASSERT_TRUE(tcp_login(again, tcp_port(), "DL1ABC", "abc123", "Hans", "DB0BOX", 20000)) << again.got;
  ASSERT_TRUE(again.command("DIR OUTSTANDING U")) << again.got;
  EXPECT_TRUE(contains(again.got, "DL1ABC > DL1XYZ ")) << again.got;
  EXPECT_FALSE(contains(again.got, "DL1ABC > ALL ")) << again.got;
  EXPECT_EQ(box.file("fwd/u_db0bbb.vrn"), u);
  EXPECT_EQ(box.file("fwd/i_db0aaa.vrn"), i);
}
