// Run utilities: the table and its abbreviations, the list and who sees
// what, hostile user input that must reach the program as plain argument
// strings, the result files, a program that never ends, one that floods its
// output, one killed with its session; CFGFLEX over a backend that takes a
// configuration upload and over one that does not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include "kernel/mainloop.h"
#include "periphery/runutil.h"
#include "user/cmdmode.h"
#include "user/session_fixture.h"

namespace {

std::size_t list_temp() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("temp")) n += e.is_regular_file() && e.path().filename() != "out.txt";
  return n;
}

// A program that prints each of its arguments in brackets, one per line.
const char* const args_script = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

class RunUtils : public SessionHome {
 protected:
  void SetUp() override {
    SessionHome::SetUp();
    mkdir("bin", 0755);
    script("bin/args", args_script);
    // writes a text result and a command for the session into the files
    // that rundat.vrn names
    script("bin/results",
           "#!/bin/sh\nt=$(sed -n 's/^txt_output //p' rundat.vrn)\nu=$(sed -n 's/^user_imp   //p' rundat.vrn)\n"
           "echo \"result for $(sed -n 's/^call       //p' rundat.vrn)\" > \"$t\"\necho TIME > \"$u\"\n");
    script("bin/forever", "#!/bin/sh\necho $$ > forever.pid\nexec sleep 1000\n");
    script("bin/flood", "#!/bin/sh\nexec yes flooding\n");
    write_file("runutil.vrn",
               "; test utilities\n"
               "CAL*ENDAR bin/args -C shows the calendar\n"
               "ARGS bin/args echoes the arguments\n"
               "SECRET bin/args -S for the sysop\n"
               "RES*ULTS bin/results leaves result files\n"
               "FOREVER bin/forever -Q never ends\n"
               "FLOOD bin/flood -Q too much output\n"
               "PROG bin/a;rm never taken\n");
  }
  static void script(const char* name, const char* text) {
    write_file(name, text);
    chmod(name, 0755);
  }
  std::string run(const std::string& line, int sysop = 0) {
    return in_session(
        [&] {
          runutil_load();
          std::string text = line;
          if (!runutil_exec(text.data())) putf("<not a run utility>\n");
        },
        sysop);
  }
};

TEST_F(RunUtils, WordsAbbreviationsAndTheList) {
  struct row {
    const char* line;
    bool taken;
  } rows[] = {{"CAL", true}, {"cale", true}, {"CALENDAR x", true}, {"CA", false},
              {"CALENDARS", false}, {"SECRET", false}, {"PROG", false}};
  for (const row& r : rows)
    EXPECT_EQ(!contains(run(r.line), "<not a run utility>"), r.taken) << r.line;
  EXPECT_FALSE(contains(run("SECRET", 1), "<not a run utility>"));

  std::string list = in_session([] {
    runutil_load();
    char empty[] = "", lng[] = "-LS";
    runutil_list(empty);
    runutil_list(lng);
  }, 1);
  EXPECT_TRUE(contains(list, "CAL(ENDAR)       shows the calendar\n")) << list;
  EXPECT_TRUE(contains(list, "5 runutils active\n")) << list;   // SECRET hidden without -S
  EXPECT_TRUE(contains(list, "Command        External program    ASFQCIPDT\n")) << list;
  EXPECT_TRUE(contains(list, "SECRET         bin/args            010000000  for the sysop\n")) << list;
  EXPECT_TRUE(contains(list, "6 runutils active\n")) << list;
  EXPECT_TRUE(contains(traces(), "bad line: PROG")) << traces();
}

TEST_F(RunUtils, HostileArgumentsArriveAsPlainStrings) {
  struct row {
    const char* argument;
    const char* expected;   // what the program printed
  } rows[] = {
      {"\"quoted words\" 'single'", "[\"quoted]\n[words\"]\n['single']\n"},
      {"a;touch pwned1", "[a;touch]\n[pwned1]\n"},
      {"$(touch pwned2)", "[$(touch]\n[pwned2)]\n"},
      {"`touch pwned3`", "[`touch]\n[pwned3`]\n"},
      {"x|touch pwned4", "[x]\n"},   // a pipe sign ends the arguments
      {"back\\slash $HOME *", "[back\\slash]\n[$HOME]\n[*]\n"},
  };
  for (const row& r : rows) {
    std::string out = run(std::string("ARGS ") + r.argument);
    EXPECT_TRUE(contains(out, r.expected)) << r.argument << ": " << out;
  }
  for (const char* f : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(exists(f)) << f;
  // an over-long argument is cut, never a fault
  std::string out = run("ARGS " + std::string(100000, 'y'));
  EXPECT_TRUE(contains(out, "[" + std::string(runutil_argument_max, 'y') + "]\n")) << out.size();
  // with -C the user's arguments are not passed at all
  EXPECT_FALSE(contains(run("CAL $(touch pwned5) hello"), "hello"));
}

TEST_F(RunUtils, ResultFilesAndTheSessionData) {
  std::string out = run("RESULTS");
  EXPECT_TRUE(contains(out, "result for DL1ABC\n")) << out;
  std::string rundat = read_file("rundat.vrn");
  EXPECT_TRUE(contains(rundat, "call       DL1ABC\n")) << rundat;
  EXPECT_TRUE(contains(rundat, "cmdline    bin/results\n")) << rundat;
  EXPECT_EQ(list_temp(), 0u) << "result files are removed once delivered";
}

TEST_F(RunUtils, LimitsOnTimeOutputAndTheSession) {
  runutil_seconds_limit = 2;
  std::string out = run("FOREVER");
  EXPECT_TRUE(contains(out, "*** program ended after 2 s")) << out;
  pid_t pid = std::atoi(read_file("forever.pid").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0) << "the program is gone";

  out = run("FLOOD");
  EXPECT_LE(out.size(), 1100000u);   // at most the output limit reaches the user

  // a session ended while its program runs takes the program with it
  runutil_seconds_limit = 600;
  unlink("forever.pid");
  run_as_task([&] {
    int id = t_start(tf_session, 0, [](char*) {
      runutil_load();
      char line[] = "FOREVER";
      runutil_exec(line);
    }, "runner");
    ASSERT_TRUE(wait_in_task([] { return exists("forever.pid") && file_size("forever.pid") > 0; }, 5000));
    killtask(id, 0);
    wait_in_task([] { return false; }, 300);
  });
  pid = std::atoi(read_file("forever.pid").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0) << "the program outlived its session";
  runutil_seconds_limit = runutil_seconds;
}

class NoUploadBackend : public loopback_driver {
 public:
  const char* name() const override { return "AGW"; }
  bool takes_config_upload() const override { return false; }
};

TEST_F(RunUtils, CfgflexSendsTheFileAndKeepsTheAnswers) {
  write_file("cfgflex.vrn", "line one\nline two\n");
  lb.reachable = {"NODE1"};
  with_logind([&] {
    t_start(tf_session, 0, [](char*) {
      char node[] = "node1";
      cfgflex_cmd(node);
    }, "sysop");
    int conn = 0;
    ASSERT_TRUE(wait_for([&] { return (conn = lb.outgoing("NODE1")) != 0; }));
    std::string got;
    ASSERT_TRUE(wait_for([&] {
      got += lb.remote_take(conn);
      return contains(got, "line two\r\r\r");
    })) << "[" << got << "]" << traces();
    lb.remote_send(conn, "ok 1\r=>\rok 2\r=>\r");
    ASSERT_TRUE(wait_for([] { return contains(read_file("cfgflex.out"), "ok 2\n=>\n"); }, 6000));
  });
  EXPECT_EQ(read_file("cfgflex.out"), "ok 1\n=>\nok 2\n=>\n");

  driver_unregister(&lb);
  NoUploadBackend agw;
  driver_register(&agw);
  std::string out = in_session([] {
    char node[] = "NODE1";
    cfgflex_cmd(node);
  });
  driver_unregister(&agw);
  driver_register(&lb);
  EXPECT_TRUE(contains(out, "CFGFLEX: not supported by the AGW backend.")) << out;
}

}  // namespace
