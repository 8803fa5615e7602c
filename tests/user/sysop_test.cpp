// Sysop commands: only with sysop rights, abbreviations in table order, the
// parameter lines that rewrite init.vrn, SETUSER with its syntax and the
// secret kept out of the trace, TNC TRACE, CONNECT and the commands that are
// not there yet.
#include "user/sysop.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "settings_fixture.h"
#include "user/cmdmode.h"
#include "user/userhooks.h"

namespace {

using Sysop = SettingsHome;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
  SettingsHome::rights r;
  r.sysop = 1;
  SettingsHome::as("DL1SYS", r, [&] {
    char line[] = "SETUSER DL2XYZ SPEECH dl";
    sysopcmd(line);
    own = session_user(current_session)->call;
    // the sysop's own texts stay in his language
    own += std::string(" ") + ms(118);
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
  o = SettingsHome::as("DL1SYS", r, [] { cmdmode("SETUSER DL2XYZ TTYPW n3wer", 1); });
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
  SettingsHome::rights r;
  r.sysop = 1;
  o = SettingsHome::as("DL1SYS", r, [] {
    init_tnc();
    char line[] = "CONNECT DB0NONE";
    sysopcmd(line);
  });
  EXPECT_TRUE(has(o, "Downlink to DB0NONE setup...")) << o;
  EXPECT_TRUE(has(o, ">>> Failure with DB0NONE")) << o;
}

TEST_F(Sysop, CommandsNotBuiltYetSayIt) {
  for (const char* line : {"LOGIN DL2XYZ", "SHUTDOWN", "KILL 3", "MK TST A", "SCMDLIST",
                           "RYAPP x", "MD5SUM init.vrn", "DISABLE"}) {
    SCOPED_TRACE(line);
    std::string o;
    EXPECT_EQ(sysop_line("DL1SYS", 1, line, o), 1);
    EXPECT_TRUE(has(o, "Not available yet.\n")) << o;
  }
  EXPECT_EQ(m.disable, 0);
}
