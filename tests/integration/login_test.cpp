// Logins on the real binary in a fresh home made from the default
// installation: over TCP with a TTY password (seeded through the user
// database before the start) with STATUS, INFO, VERSION, HELP and QUIT; three
// wrong passwords refused and logged without the passwords; sysop rights only
// after a passed challenge (asysop.vrn never applies to TCP); and a new user
// on the air through Dire Wolf, whose record takes the language of his prefix.
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include "integration/line_client.h"
#include "integration/on_air.h"
#include "integration/process.h"
#include "config/parameters.h"
#include "user/userdb.h"

namespace {

// the TCP way in of this run
int tcp_port() { return free_tcp_port(); }
// AGW ports of the radio stations, apart from those of the other test files

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A mailbox from the default installation with the TCP way in on this run's
// port; change() edits user records in its home before it starts.
struct tcp_box {
  mailbox_process box;
  explicit tcp_box(const std::function<void()>& change, const char* mode = "raw") {
    std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " " << mode << "\n";
    // every trace line (the commands of the sessions too) goes to trace/syslog_r.vrn
    std::ofstream(box.home + "/init.vrn", std::ios::app) << "tracelevel 0\n";
    in_home(change);
  }
  void start() { box.start(); }
  void in_home(const std::function<void()>& body) const {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(box.home.c_str()), 0);
    parload();   // the defaults of new records are those the mailbox uses
    userinit();
    body();
    usercache_clear();
    ASSERT_EQ(chdir(cwd), 0);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(box.home + "/" + name) << text;
  }
  // all logbook files
  std::string logbook() const {
    std::string all;
    if (DIR* d = opendir((box.home + "/log").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') all += box.file(std::string("log/") + e->d_name);
      closedir(d);
    }
    return all;
  }
};

void seed(const char* call, const char* ttypw) {
  user_t u;
  ASSERT_TRUE(loaduser(call, &u, 1));
  std::snprintf(u.ttypw, sizeof u.ttypw, "%s", ttypw);
  saveuser(&u);
}

void login(line_client& u, const char* call, const char* password) {
  ASSERT_TRUE(u.open_tcp(tcp_port()));
  ASSERT_TRUE(u.expect("login: ")) << u.got;
  ASSERT_TRUE(contains(u.got, "Varnuma-Mailbox V1.03 (Linux)")) << u.got;
  ASSERT_TRUE(u.command(call, "password: ")) << u.got;
  ASSERT_TRUE(u.command(password)) << u.got;
}

// The five characters that a KORVEN challenge line "N0CALL>  a b c d e" asks for.
std::string korven_reply(const std::string& got, const std::string& password) {
  std::size_t at = got.rfind("> ");
  int p[5] = {};
  if (at == std::string::npos ||
      std::sscanf(got.c_str() + at + 2, "%d %d %d %d %d", &p[0], &p[1], &p[2], &p[3], &p[4]) != 5)
    return "";
  std::string r;
  for (int v : p) r += password.at(static_cast<std::size_t>(v - 1));
  return r;
}

TEST(LoginEndToEnd, TcpLoginWithTtyPasswordAndTheInformationCommands) {
  tcp_box b([] { seed("G4ABC", "tty123"); });   // an English callsign
  b.start();
  line_client u;
  login(u, "g4abc", "tty123");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(contains(u.got, "welcome")) << u.got;   // msg/ctext of the default installation
  ASSERT_TRUE(u.command("STATUS")) << u.got;
  EXPECT_TRUE(contains(u.got, "Syntax: STATUS FORWARD")) << u.got;
  ASSERT_TRUE(u.command("ST C")) << u.got;
  EXPECT_TRUE(contains(u.got, "CPU load in 5sec-intervals:")) << u.got;
  ASSERT_TRUE(u.command("STATUS O")) << u.got;
  ASSERT_TRUE(u.command("INFO")) << u.got;
  EXPECT_TRUE(contains(u.got, "Info for BBS N0CALL.#MN.USA.NOAM [Varnuma demo mailbox]")) << u.got;
  EXPECT_TRUE(contains(u.got, "Logincall:   N0CALL-8")) << u.got;
  ASSERT_TRUE(u.command("VERSION")) << u.got;
  EXPECT_TRUE(contains(u.got, "Varnuma V1.03 (Linux)")) << u.got;
  EXPECT_TRUE(contains(u.got, "Compiled ")) << u.got;
  EXPECT_FALSE(contains(u.got, "2003")) << u.got;
  EXPECT_TRUE(contains(u.got, "PR-Interface: TCP V")) << u.got;
  ASSERT_TRUE(u.command("HELP")) << u.got;
  EXPECT_GT(u.got.size(), 100u) << u.got;
  ASSERT_TRUE(u.command("H ALTER")) << u.got;
  EXPECT_TRUE(contains(u.got, "ALTER <option> <value>")) << u.got;
  ASSERT_TRUE(u.command("FOOBAR")) << u.got;
  EXPECT_TRUE(contains(u.got, "Unknown command: FOOBAR")) << u.got;
  u.got.clear();
  ASSERT_TRUE(u.send("QUIT"));
  EXPECT_TRUE(u.wait_closed());
  EXPECT_TRUE(contains(u.got, "73 G4ABC")) << u.got;   // msg/qtext
  for (int i = 0; i < 50 && b.box.file("trace/syslog_r.vrn").find("G4ABC (logout)") == std::string::npos; i++)
    usleep(100000);
  EXPECT_EQ(b.box.stop(SIGTERM), 0);
  std::string logbook = b.logbook();
  EXPECT_TRUE(contains(logbook, "G4ABC  ")) << logbook;
  EXPECT_TRUE(contains(logbook, "  via TCP/IP")) << logbook;
}

TEST(LoginEndToEnd, ThreeWrongPasswordsAreRefusedAndLogged) {
  tcp_box b([] { seed("DL1ABC", "tty123"); });
  b.start();
  line_client u;
  ASSERT_TRUE(u.open_tcp(tcp_port()));
  ASSERT_TRUE(u.expect("login: ")) << u.got;
  for (const char* wrong : {"guess1", "tty12", "TTY123"}) {
    ASSERT_TRUE(u.command("DL1ABC", "password: ")) << u.got;
    ASSERT_TRUE(u.command(wrong, "login incorrect.")) << u.got;
  }
  EXPECT_TRUE(u.wait_closed());
  EXPECT_TRUE(contains(u.got, "sorry.")) << u.got;
  EXPECT_FALSE(contains(u.got, "-->"));
  EXPECT_EQ(b.box.stop(SIGTERM), 0);
  std::string pw = b.box.file("trace/pwlog.vrn");
  int failures = 0;
  for (std::size_t at = pw.find("DL1ABC via TCP/IP    tty login failure"); at != std::string::npos;
       at = pw.find("DL1ABC via TCP/IP    tty login failure", at + 1))
    failures++;
  EXPECT_EQ(failures, 3) << pw;
  std::string logs = pw + b.box.file("trace/syslog.vrn") + b.box.file("trace/syslog_r.vrn") +
                     b.box.file("trace/cmdlog.vrn");
  for (const char* secret : {"guess1", "tty12", "TTY123"}) EXPECT_FALSE(contains(logs, secret)) << secret;
}

TEST(LoginEndToEnd, SysopRightsOnlyAfterAPassedChallenge) {
  const std::string password = "Kennwort4Sysop";
  tcp_box b([] { seed("N0CALL", "op4242"); });
  b.write("passwd.vrn", password + "\n");
  b.write("asysop.vrn", "N0CALL TCP/IP none\nN0CALL none none\n");   // never for TCP
  b.start();
  line_client u;
  login(u, "N0CALL", "op4242");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(u.command("PS")) << u.got;
  EXPECT_FALSE(contains(u.got, "\rs")) << u.got;   // no sysop mark on the session
  ASSERT_TRUE(u.command("SYSOP", "N0CALL> ")) << u.got;
  ASSERT_TRUE(u.expect_after("N0CALL> ", "\r")) << u.got;
  std::string chars = korven_reply(u.got, password);
  ASSERT_EQ(chars.size(), 5u) << u.got;
  ASSERT_TRUE(u.command(chars)) << u.got;
  ASSERT_TRUE(u.command("PS")) << u.got;
  EXPECT_TRUE(contains(u.got, "\rs")) << u.got;
  ASSERT_TRUE(u.command("SYSOP OFF")) << u.got;
  ASSERT_TRUE(u.command("PS")) << u.got;
  EXPECT_FALSE(contains(u.got, "\rs")) << u.got;
  u.send("BYE");
  EXPECT_TRUE(u.wait_closed());
  EXPECT_EQ(b.box.stop(SIGTERM), 0);
  std::string cmdlog = b.box.file("trace/cmdlog.vrn");
  EXPECT_TRUE(contains(cmdlog, "*** PW ok")) << cmdlog;
  EXPECT_TRUE(contains(b.box.file("trace/pwlog.vrn"), "N0CALL via TCP/IP    sysop ok"));
  EXPECT_FALSE(contains(b.box.file("trace/syslog_r.vrn"), "sysoplink"));
  std::string logs = cmdlog + b.box.file("trace/pwlog.vrn") + b.box.file("trace/syslog.vrn") +
                     b.box.file("trace/syslog_r.vrn");
  EXPECT_FALSE(contains(logs, chars)) << logs;
  EXPECT_FALSE(contains(logs, "Kennwort")) << logs;
}

// A telnet port as the telnet program sees it: lines end with CR LF, and
// while the password is read the mailbox offers to echo and echoes nothing;
// a raw port sends the bytes as they are, with CR line ends.
TEST(LoginEndToEnd, TelnetPortEndsLinesWithCrLfAndHidesThePassword) {
  for (const char* mode : {"telnet", "raw"}) {
    SCOPED_TRACE(mode);
    bool telnet = !std::strcmp(mode, "telnet");
    tcp_box b([] { seed("DL1ABC", "tty123"); }, mode);
    b.start();
    line_client u;
    ASSERT_TRUE(u.open_tcp(tcp_port()));
    ASSERT_TRUE(u.expect("login: ")) << u.got;
    EXPECT_EQ(contains(u.got, "(Linux)\r\n"), telnet) << u.got;
    ASSERT_TRUE(u.command("DL1ABC", "password: ")) << u.got;
    ASSERT_TRUE(u.read_some(500));
    EXPECT_EQ(contains(u.got, "password: \xff\xfb\x01"), telnet) << u.got;   // IAC WILL ECHO
    if (telnet) u.send_raw("\xff\xfd\x01");   // DO ECHO, as the telnet program answers
    ASSERT_TRUE(u.command("tty123")) << u.got;
    EXPECT_FALSE(contains(u.got, "tty123")) << u.got;
    EXPECT_EQ(contains(u.got, "\xff\xfc\x01"), telnet) << u.got;   // IAC WONT ECHO
    EXPECT_FALSE(contains(u.got, "\xff\xfc\x01\xff")) << u.got;   // DO ECHO was not refused
    ASSERT_TRUE(u.command("VERSION")) << u.got;
    EXPECT_EQ(contains(u.got, "Varnuma V1.03 (Linux)\r\n"), telnet) << u.got;
    EXPECT_TRUE(contains(u.got, "Varnuma V1.03 (Linux)\r")) << u.got;
    if (!telnet) {
      EXPECT_FALSE(contains(u.got, "\n")) << u.got;
    }
    EXPECT_EQ(b.box.stop(SIGTERM), 0);
  }
}

// Control bytes in the arguments of the listing and reading commands: each
// line gets its answer and the mailbox goes on serving everyone.
TEST(LoginEndToEnd, ControlBytesInArgumentsLeaveTheMailboxServing) {
  tcp_box b([] {
    seed("DL1ABC", "tty123");
    seed("DL1XYZ", "xyz789");
  });
  b.start();
  line_client u;
  login(u, "DL1ABC", "tty123");
  if (HasFatalFailure()) return;
  for (const char* line : {"DIR ALL\tX", "DIR \x01\x02", "LIST \x01 \x02\x1b", "D ALL \x7f\x01 1-2",
                           "DIR SENT\x01", "DIR BOARDS \x02", "DIR USERS \x03", "R \x01\x02",
                           "E \x01 \x02", "ALTER \x01\x02", "SETUSER \x01\x02"}) {
    ASSERT_TRUE(u.command(line)) << line << ": " << u.got;
  }
  line_client other;
  login(other, "DL1XYZ", "xyz789");
  if (HasFatalFailure()) return;
  EXPECT_EQ(b.box.stop(SIGTERM), 0);
}

TEST(LoginEndToEnd, NewUserOnTheAirGetsARecordInTheLanguageOfHisPrefix) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"DB0BOX", "DL1USR"}, 3);
  mailbox_process box;
  prepare_on_air(box, rig, 0, "DB0BOX", "", ".#BAY.DEU.EU");
  ASSERT_TRUE(start_on_air(box, rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig.log(0);
  radio_user user("DL1USR", "DB0BOX");
  ASSERT_TRUE(user.connect(rig));
  ASSERT_TRUE(user.expect("-->")) << user.got;
  EXPECT_TRUE(contains(user.got, "Varnuma V1.03 (Linux)")) << user.got;
  ASSERT_TRUE(user.command("WHOAMI")) << user.got;
  EXPECT_TRUE(contains(user.got, "(DL1USR)")) << user.got;
  ASSERT_TRUE(user.leave("QUIT"));
  EXPECT_EQ(box.stop(SIGTERM), 0);
  user_t u{};
  ASSERT_TRUE(user_record(box, "DL1USR", u));
  EXPECT_STREQ(u.speech, "DL");
  EXPECT_EQ(+u.logins, 1u);
  EXPECT_STREQ(u.via, "DB0BOX");   // straight to the mailbox: its own callsign
}

}  // namespace
