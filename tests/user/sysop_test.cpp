// Sysop commands: only with sysop rights (every other session is refused and
// logged), abbreviations in table order, the parameter lines that rewrite
// init.vrn, SETUSER with its syntax and the secret kept out of the trace, TNC
// TRACE, CONNECT, and a table of lines and answers for each family: boards,
// the mailbox and its tasks, files, the shell and the password sheet.
#include "user/sysop.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <cctype>
#include <vector>
#include "fileserver/transfer.h"
#include "kernel/mainloop.h"
#include "periphery/runutil.h"
#include "settings_fixture.h"
#include "store/boards.h"
#include "user/cmdmode.h"
#include "user/userhooks.h"

namespace {

// The sysop's session with the product's file transfers.
class Sysop : public SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    user_hooks.transfer = transfer_file;
    user_hooks.cfgflex = cfgflex_cmd;
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs body in a session of the sysop DL1SYS with sysop rights; its output.
std::string as_sysop(const std::function<void()>& body, std::deque<std::string> input = {}) {
  SettingsHome::rights r;
  r.sysop = 1;
  return SettingsHome::as("DL1SYS", r, body, std::move(input));
}

// Runs one sysop line as the session of call; the result of sysopcmd.
int sysop_line(const char* call, int sysop, const std::string& line, std::string& output) {
  int result = -1;
  SettingsHome::rights r;
  r.sysop = sysop;
  output = SettingsHome::as(call, r, [&] {
    char text[256];
    std::snprintf(text, sizeof text, "%s", line.c_str());
    result = sysopcmd(text);
  });
  return result;
}

}  // namespace

TEST_F(Sysop, OnlyWithSysopRights) {
  std::string o;
  EXPECT_EQ(sysop_line("DL1ABC", 0, "SETUSER DL2XYZ NAME x", o), 0);
  EXPECT_EQ(sysop_line("DL1ABC", 0, "paclen 80", o), 0);
  EXPECT_EQ(m.paclen, 0);
  EXPECT_EQ(sysop_line("DL1SYS", 1, "frobnicate", o), 0);   // neither command nor key
  EXPECT_EQ(sysop_line("DL1SYS", 1, ";paclen 80", o), 0);
}

TEST_F(Sysop, ParameterLineSetsAndRewritesInit) {
  std::string o;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "paclen 80", o), 1);
  EXPECT_EQ(m.paclen, 80);
  EXPECT_TRUE(has(read_file("init.vrn"), "\npaclen 80")) << read_file("init.vrn");
  EXPECT_TRUE(has(o, "paclen 80")) << o;
  EXPECT_FALSE(has(o, "minpaclen")) << o;   // only the lines that begin with the key
  EXPECT_EQ(sysop_line("DL1SYS", 1, "USERPW=2", o), 1);
  EXPECT_EQ(m.userpw, 2);
  EXPECT_TRUE(has(o, "userpw 2")) << o;
}

TEST_F(Sysop, SetuserChangesAnotherUser) {
  std::string o;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "SETUSER dl2xyz TTYPW s3cret", o), 1);
  EXPECT_TRUE(has(o, "TTYPW ok.")) << o;
  EXPECT_FALSE(has(o, "s3cret")) << o;
  std::string t = traces();
  EXPECT_TRUE(has(t, "setuser: dl2xyz TTYPW")) << t;
  EXPECT_FALSE(has(t, "s3cret")) << t;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "SETU DL2XYZ NAME eva", o), 1);
  EXPECT_TRUE(has(o, "T146 Eva")) << o;
  std::string own;
  as_sysop([&] {
    char line[] = "SETUSER DL2XYZ SPEECH dl";
    sysopcmd(line);
    own = session_user(current_session)->call;
    // the sysop's own texts stay in his language
    own += std::string(" ") + ms(text_user_unknown);
  });
  EXPECT_EQ(own, "DL1SYS T118 %s\n");
  run_as_task([&] {
    user_t u = load("DL2XYZ");
    EXPECT_STREQ(u.ttypw, "s3cret");
    EXPECT_STREQ(u.name, "Eva");
    EXPECT_STREQ(u.speech, "DL");
  });
  // through the command interpreter: the command log keeps the line without the secret
  user_hooks.sysopcmd = sysopcmd;
  o = as_sysop([] { cmdmode("SETUSER DL2XYZ TTYPW n3wer", 1); });
  EXPECT_TRUE(has(o, "TTYPW ok.")) << o;
  std::string log = read_file("trace/cmdlog.vrn") + traces();
  EXPECT_TRUE(has(log, "SETUSER DL2XYZ TTYPW")) << log;
  EXPECT_FALSE(has(log, "n3wer")) << log;
  run_as_task([&] { EXPECT_STREQ(load("DL2XYZ").ttypw, "n3wer"); });
  for (const char* bad : {"SETUSER", "SETUSER DL2XYZ", "SETUSER 12345 NAME x", "SETUSER DL2XYZABC NAME x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(sysop_line("DL1SYS", 1, bad, o), 1);
    EXPECT_TRUE(has(o, "Syntax: SETUSER <call> <option> <value>")) << o;
  }
}

TEST_F(Sysop, TncTraceAndConnect) {
  std::string o;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "TNC TRACE 0", o), 1);
  EXPECT_TRUE(has(o, "TRACE 0x0001")) << o;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "tnc trace", o), 1);
  EXPECT_TRUE(has(o, "TRACE off")) << o;
  EXPECT_EQ(sysop_line("DL1SYS", 1, "TNC RESET", o), 1);
  EXPECT_TRUE(has(o, "Syntax: tnc trace <value>")) << o;
  o = as_sysop([] {
    init_tnc();
    char line[] = "CONNECT DB0NONE";
    sysopcmd(line);
  });
  EXPECT_TRUE(has(o, "Downlink to DB0NONE setup...")) << o;
  EXPECT_TRUE(has(o, ">>> Failure with DB0NONE")) << o;
}

TEST_F(Sysop, WyappAndRyappRunTheYappTransfer) {
  static std::string seen;
  seen.clear();
  user_hooks.transfer = [](file_way way, int receive, const char* path, long) {
    seen += std::string(way == file_way::yapp ? "yapp" : "other") + (receive ? " in " : " out ") + path + "|";
    return 1;
  };
  for (const char* line : {"WYAPP up.bin", "RYAPP fs/down.bin"}) {
    std::string o;
    EXPECT_EQ(sysop_line("DL1SYS", 1, line, o), 1) << line;
  }
  user_hooks.transfer = nullptr;
  EXPECT_EQ(seen, "yapp in up.bin|yapp out fs/down.bin|");
}

namespace {

struct line_case {
  const char* line;
  const char* answer;   // a part of the answer; "" for none
};

// Runs the lines one after the other, each in a sysop session, and checks
// that each was taken and its answer holds its part ("": no answer).
void run_cases(const std::vector<line_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string o;
    EXPECT_EQ(sysop_line("DL1SYS", 1, c.line, o), 1);
    if (c.answer[0]) EXPECT_TRUE(has(o, c.answer)) << o;
    else EXPECT_EQ(o, "\n") << o;
  }
}

}  // namespace

TEST_F(Sysop, BoardCommands) {
  mkdir("info/sat", 0755);
  mkdir("info/ham", 0755);
  run_as_task([] { readtree(m.infopath); });
  run_cases({
      {"MKBOARD", "Syntax: MKBOARD <mainboard> <subboard>\n"},
      {"MKBOARD SAT", "Syntax: MKBOARD <mainboard> <subboard>\n"},
      {"MKBOARD SAT AMSAT", "Board created.\n"},
      {"mk sat/keps", "Board created.\n"},
      {"MKBOARD SAT AMSAT", "Boardname exists.\n"},
      {"MKBOARD NONE SUB", "Main board not found.\n"},
      {"MKBOARD SAT TOOLONGNAME", "Invalid Boardname.\n"},
      {"MKBOARD SAT ..", "Invalid Boardname.\n"},
      {"MKBOARD / TOP", "Board created.\n"},
      {"MVBOARD SAT", "Syntax: MVBOARD <oldboard> <subboard> <newboard>\n"},
      {"MVBOARD SAT KEPS HAM", "Board moved.\n"},
      {"MVBOARD SAT KEPS HAM", "Board not found.\n"},
      {"MVBOARD SAT AMSAT NONE", "New mainboard not found.\n"},
      {"LIFETIME", "Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]"},
      {"LIFETIME AMSAT", "Syntax: LIFETIME"},
      {"LIFETIME SAT/AMSAT 30 5", "Lifetime SAT/AMSAT: 30 (min=5) days.\n"},
      {"LIFETIME amsat 5000", "Lifetime SAT/AMSAT: 999 (min=0) days.\n"},
      {"LIFETIME NOBOARD 10", "Board NOBOARD not found.\n"},
      {"RMBOARD", "Syntax: RMBOARD <mainboard> <subboard>\n"},
      {"RMBOARD SAT AMSAT", "Board removed.\n"},
      {"RMBOARD SAT AMSAT", "Board not found.\n"},
      {"RMBOARD / TOP", "Board removed.\n"},
      {"RMBOARD A B C D E F G H I J K L M N", "Board not found.\n"},
  });
  EXPECT_GE(findboard("HAM/KEPS"), 0);
  EXPECT_LT(findboard("SAT/KEPS"), 0);
  std::string list = read_file("bulletin.vrn");
  EXPECT_TRUE(has(list, " keps")) << list;
  EXPECT_FALSE(has(list, "amsat")) << list;
  // a board that holds a mail is not removed
  write_file("info/ham/keps/list.vrn", "x");
  run_cases({{"RMBOARD HAM KEPS", "Board is not empty.\n"}});
}

TEST_F(Sysop, MailboxCommands) {
  run_cases({
      {"DISABLE", "Box disabled\n"},
  });
  EXPECT_EQ(m.disable, 1);
  EXPECT_TRUE(has(read_file("init.vrn"), "\ndisable 1")) << read_file("init.vrn");
  run_cases({
      {"ENABLE", "Box enabled\n"},
      {"NOTE antenna changed", ""},
      {"MACRO anything", ""},
      {"TEST X", ""},
      {"KILL", "Sytnax: KILL <task-id>\n"},
      {"KILL 79", "kill: own task ID or task not found.\n"},
      {"KILL 4711", "kill: own task ID or task not found.\n"},
      {"MONITOR", "Syntax: MONITOR [-iords] <task-id>\n"},
      {"MONITOR 79", "monitor: invalid task-id.\n"},
      {"LOGIN", "Syntax: LOGIN <new logincall>\n"},
      {"LOGIN 12345", "Syntax: LOGIN <new logincall>\n"},
      {"CALL", "Syntax: CALL <new logincall>\n"},
      {"BEACON NOWHERE", "0 beacon frames sent.\n"},
      {"NEW -Q", "cvt."},
      {"NEW", "HADR Statistics:\n"},
      {"CFGFLEX", "Syntax: CFGFLEX <node>\n"},
  });
  EXPECT_EQ(m.disable, 0);
  EXPECT_TRUE(has(read_file("init.vrn"), "\ndisable 0"));
  EXPECT_TRUE(has(traces(), "note: antenna changed")) << traces();
  // SCMDLIST: every keyword with its number
  std::string o;
  sysop_line("DL1SYS", 1, "SCMDLIST", o);
  EXPECT_TRUE(has(o, "(01) CONNECT\n(02) LOGIN\n")) << o;
  EXPECT_TRUE(has(o, "(55) MD5SUM\n(56) SCMDLIST\n")) << o;
  // KILL of the own task and of another task; KILL ends each number
  std::string own, other;
  own = as_sysop([&] {
    char line[16];
    std::snprintf(line, sizeof line, "KILL %d", t_id());
    sysopcmd(line);
  });
  EXPECT_TRUE(has(own, "kill: own task ID or task not found.\n")) << own;
  bool ended = false;
  run_as_task([&] {
    int id = t_start(0, 0, [](char*) { for (;;) t_delay(100); }, "victim");
    ASSERT_GE(id, 0);
    char line[32];
    std::snprintf(line, sizeof line, "KILL %d 4711", id);
    SettingsHome::out().clear();
    current_session->sysop = 1;
    sysopcmd(line);
    ended = task_table[id] == nullptr;
  }, tf_session);
  EXPECT_TRUE(ended);
  // LOGIN and CALL: the session goes on as another callsign
  std::string calls;
  as_sysop([&] {
    char login[] = "CALL DL2XYZ";
    sysopcmd(login);
    calls = current_session->call;
    char again[] = "LOGIN dl3abc";
    sysopcmd(again);
    calls += std::string(" ") + current_session->call;
  });
  EXPECT_EQ(calls, "DL2XYZ DL3ABC");
  EXPECT_TRUE(has(SettingsHome::out(), "login: call changed.\n")) << SettingsHome::out();
  std::string log = read_file("trace/cmdlog.vrn");
  EXPECT_TRUE(has(log, "call changed")) << log;
  EXPECT_TRUE(has(log, "login changed")) << log;
}

TEST_F(Sysop, ShutdownAsksTheMailboxToStop) {
  bool requested = false, restart = false;
  as_sysop([&] {
    char line[] = "SHUTDOWN -R";
    sysopcmd(line);
    requested = shutdown_request;
    restart = restart_request;
    restart_request = false;   // this test's main loop ends without a restart
  });
  EXPECT_TRUE(requested);
  EXPECT_TRUE(restart);
  EXPECT_STREQ(shutdown_reason, "shutdown by DL1SYS");
}

TEST_F(Sysop, BeaconSendsTheLinesOfBeaconVrn) {
  write_file("beacon.vrn", "first line\n\nsecond line " + std::string(200, 'x') + "\nthird\n");
  std::string o;
  o = as_sysop([] {
    init_tnc();
    char line[] = "BEACON MAIL";
    sysopcmd(line);
  });
  EXPECT_TRUE(has(o, "3 beacon frames sent.\n")) << o;
  ASSERT_EQ(lb.ui_sent.size(), 3u);
  EXPECT_EQ(lb.ui_sent[0].text, "first line");
  EXPECT_EQ(lb.ui_sent[0].destination_path, "MAIL");
  EXPECT_EQ(lb.ui_sent[1].text.size(), 79u);   // an over-long line is cut
  EXPECT_EQ(lb.ui_sent[2].text, "third");
}

TEST_F(Sysop, FileCommands) {
  write_file("notes.txt", "alpha\nbeta\ngamma\n");
  write_file("trace/t_db0abc.vrn", "SID [VRN-1.03]\nFA B x\n");
  write_file("digest.txt", "abc");
  std::string big;
  for (int i = 0; i < 400; i++) big += "line " + std::to_string(i) + "\n";
  write_file("big.txt", big);
  run_cases({
      {"CAT notes.txt", "alpha\nbeta\ngamma\n"},
      {"RTEXT", "T171"},
      {"CAT missing.txt", "T170"},
      {"GREP beta notes.txt", "beta"},
      {"GREP", "Syntax: GREP"},
      {"TGREP FA DB0ABC", "FA B x"},
      {"TGREP db0abc", "SID [VRN-1.03]"},
      {"TGREP", "Syntax: TGREP [pattern] <fwd-bbs>\n"},
      {"BEGIN big.txt", "line 0\n"},
      {"TAIL big.txt", "line 399\n"},
      {"MD5SUM digest.txt", "900150983cd24fb0d6963f7d28e17f72  digest.txt\n"},
      {"MD2SUM digest.txt", "da853b0d3f88d99b30283a69e6ded6bb  digest.txt\n"},
      {"MD5SUM", "Syntax: MD5SUM <filename>\n"},
      {"MD2SUM", "Syntax: MD2SUM <filename>\n"},
      {"MD5SUM nothing.txt", "T170"},
      {"APPEND \"delta and more\" notes.txt", ""},
      {"APPEND", "Syntax: APPEND <textline> <filename>\n"},
      {"APPEND x nodir/file.txt", "append err: No such file or directory.\n"},
      {"OCP notes.txt copy.txt", "cp ok.\n"},
      {"OCP notes.txt notes.txt", "cp err: Invalid argument.\n"},
      {"OCP nothing.txt copy2.txt", "cp err: No such file or directory.\n"},
      {"OMV copy.txt moved.txt", "mv ok.\n"},
      {"OMV copy.txt moved.txt", "mv err: No such file or directory.\n"},
      {"ORM moved.txt", "rm ok.\n"},
      {"ORM moved.txt", "rm err: No such file or directory.\n"},
      {"OMD new\\deep\\dir", "md ok.\n"},
      {"OMD notes.txt/sub", "md err: Not a directory.\n"},
      {"ORM", "Syntax: ORM <filename>\n"},
      {"OMV a", "Syntax: OMV <oldname> <newname>\n"},
      {"OCP a", "Syntax: OCP <source> <target>\n"},
      {"OMD", "Syntax: OMD <directory>\n"},
      {"IMPORT", "Syntax: IMPORT <filename>\n"},
      {"IMPORT nothing", "import: file not found.\n"},
      {"EXPORT", "Syntax: EXPORT <filename> <box-command>\n"},
      {"EXPORT out.txt", "Syntax: EXPORT <filename> <box-command>\n"},
      {"EXPORT nodir/out.txt WHOAMI", "export: can't open nodir/out.txt\n"},
      {"BATCH", "Syntax: BATCH <filename>\n"},
  });
  EXPECT_EQ(read_file("notes.txt"), "alpha\nbeta\ngamma\ndelta and more\n");
  EXPECT_EQ(read_file("big.txt"), big);
  struct stat st {};
  EXPECT_EQ(stat("new/deep/dir", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(read_file("copy.txt"), "");
  // BEGIN stops after the first 2000 bytes, TAIL starts 2000 bytes before the end
  std::string o;
  sysop_line("DL1SYS", 1, "BEGIN big.txt", o);
  EXPECT_FALSE(has(o, "line 399")) << o;
  EXPECT_GE(o.size(), 2000u);
  EXPECT_LT(o.size(), 2100u);
  sysop_line("DL1SYS", 1, "TAIL big.txt", o);
  EXPECT_FALSE(has(o, "line 0\n")) << o;
  EXPECT_LE(o.size(), 2002u);
  EXPECT_EQ(o.substr(0, 6), "\nline ");   // from a line start
  // EXPORT: the command's output goes to the file, then back to the session
  sysop_line("DL1SYS", 1, "EXPORT out.txt WHOAMI", o);
  EXPECT_TRUE(has(read_file("out.txt"), "(DL1SYS)")) << read_file("out.txt");
  EXPECT_FALSE(has(o, "(DL1SYS)")) << o;
  sysop_line("DL1SYS", 1, "EXPORT -A out.txt WHOAMI", o);
  std::string twice = read_file("out.txt");
  EXPECT_NE(twice.find("(DL1SYS)"), twice.rfind("(DL1SYS)")) << twice;
}

TEST_F(Sysop, TextAndBinaryFilesToAndFromTheSysop) {
  write_file("prog.bin", std::string("\x01\x02\x00\xff", 4));
  std::string o = as_sysop([] {
    char up[] = "WTEXT upload.txt";
    sysopcmd(up);
    char down[] = "RBIN prog.bin";
    sysopcmd(down);
    char prg[] = "RPRG nothing.bin";
    sysopcmd(prg);
  }, {"first line", "second line", "/ex"});
  EXPECT_EQ(read_file("upload.txt"), "first line\nsecond line\n");
  EXPECT_TRUE(has(o, "#BIN#4#|")) << o;
  EXPECT_TRUE(has(o, "#prog.bin\n")) << o;
  EXPECT_TRUE(has(o, "T170")) << o;
}

TEST_F(Sysop, ImportRunsTheLinesOfAFile) {
  write_file("cmds.imp", "NOTE from the file\nBYE\n");
  user_hooks.sysopcmd = sysopcmd;
  as_sysop([] {
    char line[] = "IMPORT cmds";
    sysopcmd(line);
    cmdloop(0);
  });
  EXPECT_TRUE(has(traces(), "note: from the file")) << traces();
}

TEST_F(Sysop, TailFollowsAGrowingFileUntilALineIsTyped) {
  write_file("grow.txt", "old\n");
  static int follower;
  std::string o = as_sysop([] {
    follower = t_id();
    t_start(0, 0, [](char*) {
      t_delay(400);
      FILE* f = std::fopen("grow.txt", "a");
      std::fputs("new line\n", f);
      std::fclose(f);
      t_delay(800);
      t_putkey(follower, '\r');
    }, "writer");
    char line[] = "TAIL -F grow.txt";
    sysopcmd(line);
  });
  EXPECT_TRUE(has(o, "new line\n")) << o;
  EXPECT_FALSE(has(o, "old")) << o;
}

TEST_F(Sysop, OshellNeedsRightsProvedInTheSession) {
  m.dosinput = 0;   // captured output
  std::string o = as_sysop([] {
    char line[] = "OSHELL echo hello";
    sysopcmd(line);
  });
  EXPECT_TRUE(has(o, "OSHELL needs sysop rights proved in this session")) << o;
  EXPECT_FALSE(has(o, "hello")) << o;
  o = as_sysop([] {
    current_session->sysopproof = 1;
    char line[] = "OSHELL echo hello; echo oops >&2";
    sysopcmd(line);
    char failing[] = "OSHELL exit 3";
    sysopcmd(failing);
    char empty[] = "OSHELL";
    sysopcmd(empty);
  });
  EXPECT_TRUE(has(o, "hello\n")) << o;
  EXPECT_TRUE(has(o, "oops\n")) << o;
  EXPECT_TRUE(has(o, "oshell: exit code 3.\n")) << o;
  EXPECT_TRUE(has(o, "Syntax: OSHELL <command>\n")) << o;
}

TEST_F(Sysop, PasswordSheet) {
  run_as_task([] { seed_user("DL2XYZ", [](user_t&) {}); });
  run_cases({
      {"SETPW DL2XYZ 1", "userpw.vrn not found!\n"},
      {"PWGEN", "userpw.vrn created.\n"},
      {"PWGEN other.txt", "other.txt created.\n"},
      {"SETPW", "Syntax: SETPW <call> <number>\n"},
      {"SETPW DL2XYZ", "Syntax: SETPW <call> <number>\n"},
      {"SETPW DL2XYZ 0", "Syntax: SETPW <call> <number>\n"},
      {"SETPW 12345 3", "Syntax: SETPW <call> <number>\n"},
      {"SETPW DL9NEW 3", "T118 DL9NEW"},
  });
  std::string sheet = read_file("userpw.vrn");
  ASSERT_EQ(sheet.size(), 81u * 21u);
  for (int i = 0; i < 81; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sheet[i * 21 + 20], '\n');
    for (int j = 0; j < 20; j++) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(sheet[i * 21 + j])));
  }
  EXPECT_EQ(read_file("other.txt").size(), 1620u);
  EXPECT_EQ(read_file("other.txt").find('\n'), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat("userpw.vrn", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  run_cases({
      {"SETPW DL2XYZ 3", "-PW for login, "},
      {"SETPW DL2XYZ 82", "userpw.vrn has only 81 lines!\n"},
  });
  std::string third = sheet.substr(2 * 21, 20);
  run_as_task([&] { EXPECT_EQ(std::string(load("DL2XYZ").password), third); });
  EXPECT_TRUE(has(read_file("trace/pwlog.vrn"), "pw set to 20 char")) << read_file("trace/pwlog.vrn");
  // the secret appears in no log or trace
  std::string logs = traces() + read_file("trace/pwlog.vrn") + read_file("trace/cmdlog.vrn");
  for (int i = 0; i < 81; i++) EXPECT_FALSE(has(logs, sheet.substr(i * 21, 20))) << i;
}

TEST_F(Sysop, EverySysopCommandFromAUserIsRefusedAndLogged) {
  user_hooks.sysopcmd = sysopcmd;
  std::vector<std::string> lines;
  for (const char* name : {"CONNECT DB0ABC", "LOGIN DL2XYZ", "CALL DL2XYZ", "OSHELL id", "TNC TRACE 0",
                           "W2", "UWIN", "TWIN x", "RTEXT init.vrn", "CAT init.vrn", "RPRG x", "WTEXT x",
                           "WPRG x", "RBIN x", "WBIN x", "SLR", "CLOG", "SWAPLOG", "REORG",
                           "LIFETIME ALL 3", "MKBOARD SAT X", "RMBOARD SAT", "MVBOARD A B C",
                           "SHUTDOWN", "NEW", "KILL 1", "TEST S", "IMPORT x", "DISABLE", "ENABLE",
                           "SETUSER DL2XYZ NAME x", "BEACON MAIL", "GREP x init.vrn", "TGREP DB0ABC",
                           "TAIL init.vrn", "BEGIN init.vrn", "BATCH x", "EXPORT x WHOAMI", "PWGEN",
                           "POSTFWD", "MONITOR 1", "NOTE x", "MACRO", "CFGFLEX x", "ORM init.vrn",
                           "OMV init.vrn x", "OCP init.vrn x", "OMD x", "APPEND x init.vrn", "HOLD 1",
                           "SETPW DL2XYZ 1", "WYAPP x", "RYAPP x", "MD2SUM init.vrn", "MD5SUM init.vrn",
                           "SCMDLIST", "paclen 80", "disable=1"})
    lines.push_back(name);
  std::string init = read_file("init.vrn");
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::string o = SettingsHome::as("DL1ABC", {}, [&] { EXPECT_EQ(cmdmode(line.c_str(), 1), 1); });
    EXPECT_TRUE(has(o, "T81 " + line)) << o;
    EXPECT_TRUE(has(read_file("trace/syslog.vrn"), "DL1ABC not sysop: " + line)) << line;
  }
  EXPECT_EQ(read_file("init.vrn"), init);
  EXPECT_FALSE(shutdown_request);
  EXPECT_EQ(m.disable, 0);
  EXPECT_FALSE(has(read_file("userpw.vrn"), "A"));
}
