// Reading, listing and erasing end to end on the real binary, as users do:
// two users over the TCP way in (their TTY passwords written into the user
// database before the start) list a board with ranges, option letters and search
// texts, one reads a personal mail and the sender's DIR shows it read, the
// reader replies ("Re:"), both erase (their own mail, and the refusal for
// another's), unerase and set a lifetime; paging with "+?>" and the answers
// A, C and Q; a long listing stopped with Enter. A user on the radio path
// (Dire Wolf stations on the channel simulator) lists, reads and erases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include "integration/line_client.h"
#include "integration/on_air.h"
#include "integration/process.h"
#include "config/parameters.h"
#include "user/userdb.h"
#include "store/mail_maker.h"

namespace {

const char* const prompt = line_client::prompt;
const char* const text_prompt = "Ctrl-Z";   // the end of the line before a mail's text
constexpr int board_mails = 1000;           // bulletins in ALL before the start

int tcp_port() { return free_tcp_port(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The numbers of the list lines in an answer (lines end with CR on a link).
std::vector<int> listed(const std::string& out) {
  std::vector<int> v;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find_first_of("\r\n", at);
    if (end == std::string::npos) end = out.size();
    std::string l = out.substr(at, end - at);
    if (l.size() > 5 && l[0] == ' ' && std::isdigit(static_cast<unsigned char>(l[3])) &&
        (l[4] == ')' || l[4] == ' ' || std::isalpha(static_cast<unsigned char>(l[4]))))
      v.push_back(std::atoi(l.substr(0, 4).c_str()));
    at = end + 1;
  }
  return v;
}

// The mailbox DB0BOX with its sysop DL9SYS and the TCP way in; ALL holds
// board_mails bulletins (odd numbers from DL1ABC, even ones from DL1XYZ)
// and N0USR's mailbox one personal mail, written before the start.
void prepare(mailbox_process& box, const std::string& extra_link = "") {
  std::string init = box.file("init.vrn");
  for (const char* key : {"boxaddress ", "sysopcall "}) {
    std::size_t at = init.find(std::string("\n") + key);
    if (at != std::string::npos) init.erase(at + 1, init.find('\n', at + 1) - at);
  }
  init += "boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\ntracelevel 0\n";
  std::ofstream(box.home + "/init.vrn") << init;
  std::ofstream(box.home + "/link.vrn")
      << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n" << extra_link;
  std::time_t t = std::time(nullptr) - 2 * 86400;
  std::vector<mail_spec> mails;
  for (int i = 1; i <= board_mails; i++, t += slot) {
    mail_spec m;
    m.to = "ALL";
    m.from = i % 2 ? "DL1ABC" : "DL1XYZ";
    m.bid = "E" + std::to_string(i) + "DB0BOX";
    m.subject = "Bulletin number " + std::to_string(i);
    m.text = "Text of bulletin " + std::to_string(i) + "\n";
    m.lifetime = 14;
    put_mail(box.home + "/info/all", t, m);
  }
  mail_spec p;
  p.to = "N0USR";
  p.from = "DL1ABC";
  p.at = "DB0BOX";
  p.type = 'P';
  p.subject = "For the radio user";
  p.text = "Over the air\n";
  put_mail(box.home + "/user/n0usr", t + slot, p);
}

bool tcp_login(line_client& c, const char* call, const char* password, const char* name) {
  return tcp_login(c, tcp_port(), call, password, name, "DB0BOX", 20000);
}

// The users' TTY passwords, written into the user database of the home
// before the start.
void seed_users(const mailbox_process& box) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(box.home.c_str()), 0);
  parload();   // the defaults of new records are those the mailbox uses
  userinit();
  const struct {
    const char *call, *ttypw, *name;
  } users[] = {{"DL1ABC", "abc123", "Hans"}, {"DL1XYZ", "xyz789", "Karl"}};
  for (const auto& p : users) {
    user_t u;
    ASSERT_TRUE(loaduser(p.call, &u, 1));
    std::snprintf(u.ttypw, sizeof u.ttypw, "%s", p.ttypw);
    std::snprintf(u.name, sizeof u.name, "%s", p.name);
    std::snprintf(u.mybbs, sizeof u.mybbs, "DB0BOX");
    std::snprintf(u.speech, sizeof u.speech, "GB");   // the test reads the English texts
    u.mybbsok = 1;
    saveuser(&u);
  }
  usercache_clear();
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(ReadListEndToEnd, TwoUsersOverTcp) {
  mailbox_process box;
  prepare(box);
  seed_users(box);
  if (HasFatalFailure()) return;
  box.start();
  line_client hans, karl;
  ASSERT_TRUE(hans.open_tcp(tcp_port()) && hans.expect("login: ")) << hans.got << box.output();
  ASSERT_TRUE(tcp_login(hans, "DL1ABC", "abc123", "Hans")) << hans.got;
  ASSERT_TRUE(tcp_login(karl, "DL1XYZ", "xyz789", "Karl")) << karl.got;

  // a board with ranges, option letters and search texts
  ASSERT_TRUE(hans.command("DIR ALL 1-3")) << hans.got;
  EXPECT_EQ(listed(hans.got), (std::vector<int>{1, 2, 3})) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Mails in ALL")) << hans.got;
  ASSERT_TRUE(hans.command("D ALL 5-7 -H")) << hans.got;
  EXPECT_EQ(listed(hans.got), (std::vector<int>{5, 6, 7})) << hans.got;
  EXPECT_FALSE(contains(hans.got, "Mails in ALL")) << hans.got;
  ASSERT_TRUE(hans.command("L ALL \"number 12\"")) << hans.got;
  EXPECT_EQ(listed(hans.got), (std::vector<int>{12, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129}))
      << hans.got;
  ASSERT_TRUE(hans.command("DIR ALL 1-10 <DL1XYZ")) << hans.got;
  EXPECT_EQ(listed(hans.got), (std::vector<int>{2, 4, 6, 8, 10})) << hans.got;
  ASSERT_TRUE(hans.command("R ALL 7")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Text of bulletin 7")) << hans.got;

  // a long listing with Enter typed behind it: over a fast TCP link the
  // listing may be out before the Enter is read (then it is an empty command
  // line); when it is read in time, the listing stops early (the stop itself
  // is tested in the terminal tests)
  hans.got.clear();
  ASSERT_TRUE(hans.send("DIR ALL") && hans.send(""));
  ASSERT_TRUE(hans.expect(prompt)) << hans.got.substr(hans.got.size() > 400 ? hans.got.size() - 400 : 0);
  if (contains(hans.got, "output stopped")) {
    EXPECT_LT(listed(hans.got).size(), static_cast<std::size_t>(board_mails));
  } else {
    // either the Enter stopped the listing without a notice, or it came after
    // the listing as an empty line with a prompt of its own: wait for that one
    hans.got.clear();
    hans.expect(prompt);
  }

  // ERASE of an own mail, the refusal for another's, UNERASE, SETLIFETIME
  ASSERT_TRUE(hans.command("ERASE ALL 1")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Mail erased.")) << hans.got;
  ASSERT_TRUE(karl.command("ERASE ALL 3")) << karl.got;
  EXPECT_TRUE(contains(karl.got, "You may only change your own mails.")) << karl.got;
  ASSERT_TRUE(hans.command("DIR ALL 1-2 -V")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "   1E")) << hans.got;
  ASSERT_TRUE(hans.command("UNERASE ALL 1")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Mail reset.")) << hans.got;
  ASSERT_TRUE(hans.command("LT ALL 1 # 10")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Mail lifetime changed.")) << hans.got;
  EXPECT_EQ(box.file("info/all/list.vrn").substr(14, 1), ">");
  EXPECT_EQ(box.file("info/all/list.vrn").substr(51, 3), " 12");

  // paging: a page length of 10 and the answers A and C
  ASSERT_TRUE(karl.command("ALTER LINES 10")) << karl.got;
  ASSERT_TRUE(karl.command("DIR ALL 1-40", "+?>")) << karl.got;
  ASSERT_TRUE(karl.command("A")) << karl.got;
  EXPECT_LT(listed(karl.got).size(), 10u) << karl.got;
  ASSERT_TRUE(karl.command("DIR ALL 1-40", "+?>")) << karl.got;
  ASSERT_TRUE(karl.command("C", "  40")) << karl.got;
  ASSERT_TRUE(karl.expect(prompt)) << karl.got;
  EXPECT_FALSE(contains(karl.got, "+?>")) << karl.got;
  ASSERT_TRUE(karl.command("DIR ALL 1-40", "+?>")) << karl.got;   // C held for one command only
  ASSERT_TRUE(karl.command("A")) << karl.got;
  ASSERT_TRUE(karl.command("ALTER LINES 0")) << karl.got;

  // a personal mail read by its addressee: the sender's DIR shows it read
  hans.got.clear();
  ASSERT_TRUE(hans.command("SP DL1XYZ Hello Karl", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.command("First line\r/EX", "stored.")) << hans.got;
  ASSERT_TRUE(hans.expect(prompt));
  ASSERT_TRUE(hans.command("DIR DL1XYZ")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "   1)")) << hans.got;
  ASSERT_TRUE(karl.expect("new mail") && karl.expect(prompt)) << karl.got;   // the notice first
  ASSERT_TRUE(karl.command("READ DL1XYZ 1")) << karl.got;
  EXPECT_TRUE(contains(karl.got, "First line")) << karl.got;
  ASSERT_TRUE(hans.command("DIR DL1XYZ")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "   1R")) << hans.got;

  // the reply with "Re:" in its subject, to the sender's mailbox
  ASSERT_TRUE(karl.command("REPLY", text_prompt)) << karl.got;
  EXPECT_TRUE(contains(karl.got, "Re: Hello Karl")) << karl.got;
  ASSERT_TRUE(karl.command("Thanks\r/EX", "stored.")) << karl.got;
  ASSERT_TRUE(karl.expect(prompt));
  ASSERT_TRUE(hans.expect("new mail") && hans.expect(prompt)) << hans.got;
  ASSERT_TRUE(hans.command("READ DL1ABC 1")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Re: Hello Karl")) << hans.got;
  EXPECT_TRUE(contains(hans.got, "Thanks")) << hans.got;
  ASSERT_TRUE(karl.command("DIR DL1XYZ")) << karl.got;
  EXPECT_TRUE(contains(karl.got, "   1r")) << "replied: " << karl.got;

  // the page answer Q ends the session
  ASSERT_TRUE(hans.command("ALTER LINES 10")) << hans.got;
  ASSERT_TRUE(hans.command("DIR ALL 1-40", "+?>")) << hans.got;
  ASSERT_TRUE(hans.send("Q"));
  EXPECT_TRUE(hans.wait_closed()) << hans.got;
  karl.send("QUIT");
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

TEST(ReadListEndToEnd, AUserOnTheRadioPath) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0BOX", "N0USR"}, 3);
  mailbox_process box;
  prepare(box, agw_link(rig, 0));
  ASSERT_TRUE(start_on_air(box, rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig.log(0);
  radio_user user("N0USR", "DB0BOX");
  ASSERT_TRUE(user.connect(rig));
  ASSERT_TRUE(user.first_login("Otto", "DB0BOX")) << user.got;
  ASSERT_TRUE(user.command("DIR N0USR")) << user.got;
  EXPECT_TRUE(contains(user.got, "For the radio user")) << user.got;
  ASSERT_TRUE(user.command("READ N0USR 1")) << user.got;
  EXPECT_TRUE(contains(user.got, "Over the air")) << user.got;
  ASSERT_TRUE(user.command("ERASE N0USR 1")) << user.got;
  EXPECT_TRUE(contains(user.got, "Mail erased.")) << user.got;
  EXPECT_EQ(box.file("user/n0usr/list.vrn").substr(14, 1), "E");
  EXPECT_EQ(box.file("user/n0usr/list.vrn").substr(22, 1), "R") << "read by its addressee";
  EXPECT_TRUE(user.leave());
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
