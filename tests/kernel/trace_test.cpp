// Trace and logs: level filtering into syslog.vrn and syslog_r.vrn, the line
// format, the overflow line, Ctrl-Z, the command and password logs, the
// level-3 and level-4 effects and the console ring with the Console task.
#include "kernel/trace.h"
#include <cstring>
#include <regex>
#include <string>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "support/temp_dir.h"
#include "support/run_tasks.h"

namespace {

// Calls trace and the other log functions and compares what they leave: lines in the files under
// trace/, characters in the console ring, or the output of a child process. Calls made outside a
// task are logged as SYSTEM, those in a session task under its call. The level in m.tracelevel and
// the ring are shared state, so the console tests set the level and empty the ring first.
class Trace : public temp_dir_test {};

// A negative value means the ring is empty; earlier trace calls may have left characters in it.
void drain_ring() {
  while (console_ring_get() >= 0) {}
}

struct level_case {
  int tracelevel;
  int level;
  bool in_syslog;
  bool in_syslog_r;
};

// The rows fit one rule: syslog takes levels from 1 up that reach tracelevel, syslog_r takes
// everything while tracelevel is 0. So {0, 0} reaches syslog_r alone and {2, 1} neither.
const level_case level_cases[] = {
    {1, 0, false, false}, {0, 0, false, true}, {1, 1, true, false}, {0, 1, true, true},
    {2, 1, false, false}, {2, 2, true, false}, {0, 3, true, true},  {1, 7, true, false},
};

TEST_F(Trace, LevelsReachTheRightFiles) {
  int n = 0;
  for (const auto& c : level_cases) {
    m.tracelevel = static_cast<unsigned>(c.tracelevel);
    trace(c.level, "filter", "case %d", n);
    std::string text = "filter: case " + std::to_string(n++);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_file("trace/syslog.vrn").find(text) != std::string::npos, c.in_syslog);
    EXPECT_EQ(read_file("trace/syslog_r.vrn").find(text) != std::string::npos, c.in_syslog_r);
  }
  std::string lines = read_file("trace/syslog.vrn");
  EXPECT_NE(lines.find("SYSTEM: #S filter: case 5\r\n"), std::string::npos);
  EXPECT_NE(lines.find("SYSTEM: #  filter: case 7\r\n"), std::string::npos);   // no letter
  std::regex line_format(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\dz SYSTEM: #L filter: case 2\r$)",
                         std::regex::multiline);
  EXPECT_TRUE(std::regex_search(lines, line_format)) << lines;
}

TEST_F(Trace, LineNamesTheSessionCall) {
  run_as_task([] {
    std::strcpy(current_session->call, "DB0XY");
    trace(trace_log, "login", "hello");
  }, tf_session);
  EXPECT_NE(read_file("trace/syslog.vrn").find(" DB0XY: #L login: hello\r\n"), std::string::npos);
}

TEST_F(Trace, LongMessageGivesAnOverflowLineAndIsCut) {
  std::string message(200, 'm');
  trace(trace_log, "long", "%s", message.c_str());
  std::string lines = read_file("trace/syslog.vrn");
  std::size_t overflow = lines.find("SYSTEM: trace overflow\r\n");
  std::size_t cut = lines.find("SYSTEM: #L long: " + std::string(79, 'm') + "\r\n");
  ASSERT_NE(overflow, std::string::npos) << lines;
  ASSERT_NE(cut, std::string::npos) << lines;
  EXPECT_LT(overflow, cut);
  // 149 characters exceed the 79 kept above, yet no second overflow line may follow, so passing 79
  // alone does not trigger it.
  trace(trace_log, "long", "%s", std::string(149, 'm').c_str());
  // The word overflow begins 14 characters into the line found first, so a search starting 20 in
  // skips it.
  EXPECT_EQ(read_file("trace/syslog.vrn").find("overflow", overflow + 20), std::string::npos);
}

TEST_F(Trace, CtrlZIsReplacedInTraceAndCommandLog) {
  // The literal is split because \x1ab would be read as one hex escape.
  trace(trace_log, "z", "a\x1a" "b");
  EXPECT_NE(read_file("trace/syslog.vrn").find("#L z: a\x9f" "b\r\n"), std::string::npos);
  run_as_task([] {
    std::strcpy(current_session->call, "DL1ABC");
    cmdlog("SEND X\x1a");
    cmdlog(std::string(100, 'c').c_str());
    pwlog("DL1ABC", "Console", "sysop ok");
    // Set last, since a session with via set gets no line in the command log.
    std::strcpy(current_session->via, "Import");
    cmdlog("IMPORTED");
  }, tf_session);
  std::string commands = read_file("trace/cmdlog.vrn");
  std::regex line_format(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\dz DL1ABC: SEND X\x9f\r$)",
                         std::regex::multiline);
  EXPECT_TRUE(std::regex_search(commands, line_format)) << commands;
  EXPECT_NE(commands.find("DL1ABC: " + std::string(80, 'c') + "\r\n"), std::string::npos);
  EXPECT_EQ(commands.find("IMPORTED"), std::string::npos);
  EXPECT_NE(read_file("trace/pwlog.vrn").find(" DL1ABC via Console   sysop ok\r\n"),
            std::string::npos);
}

TEST_F(Trace, Level3EndsTheTask) {
  static bool went_on;
  went_on = false;
  static int victim;
  run_as_task([] {
    victim = t_start(tf_session, 0, [](char*) {
      std::strcpy(current_session->call, "DL1ABC");
      t_setcmd("READ 5");
      trace(trace_fatal, "lesen", "bad index");
      went_on = true;
    }, "user");
    while (task_table[victim]) t_delay(50);
  });
  EXPECT_FALSE(went_on);
  std::string lines = read_file("trace/syslog.vrn");
  std::size_t fatal = lines.find("DL1ABC: #F lesen: bad index\r\n");
  std::size_t terminated =
      lines.find("DL1ABC: #S terminated: " + std::to_string(victim) + ":DL1ABC \"READ 5\"\r\n");
  EXPECT_NE(fatal, std::string::npos) << lines;
  EXPECT_NE(terminated, std::string::npos) << lines;
  EXPECT_LT(fatal, terminated);
}

struct abort_case {
  const char* name;
  std::string message;
  std::string shown;      // after the exit text's indentation
};

TEST_F(Trace, Level4EndsTheProgramWithTheErrorText) {
  // The second case is cut: name and message together keep 58 characters, of which "mbtreeload: "
  // takes 12, so 46 of the 70 x remain.
  const abort_case cases[] = {
      {"desktop", "heap corrupted", "desktop: heap corrupted"},
      {"mbtreeload", std::string(70, 'x'), "mbtreeload: " + std::string(58 - 12, 'x')},
  };
  for (const auto& c : cases) {
    int code = 0;
    // The call ends its process, so it runs in a child and the test reads the exit code and
    // output.
    std::string out =
        run_in_child([&] { trace(trace_abort, c.name, "%s", c.message.c_str()); }, code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "\a\n>>> unrecoverable error condition:\n    " + c.shown + "\n");
  }
}

TEST_F(Trace, MainLoopDropsTheOldestCharactersOfAFullRing) {
  m.tracelevel = 5;   // console only
  drain_ring();
  std::string all;
  for (int i = 0; i < 10; i++) {
    std::string text = "line " + std::to_string(i) + std::string(40, '.');
    trace(trace_report, "ring", "%s", text.c_str());
    all += "\nR ring: " + text;
  }
  std::string got;
  for (int c; (c = console_ring_get()) >= 0;) got += static_cast<char>(c);
  // The ring holds one character less than its size, so of the 550 written (ten lines of 55) the
  // last console_ring_size - 1 remain.
  EXPECT_EQ(got, all.substr(all.size() - (console_ring_size - 1)));
  shutdown_request = true;   // no console output during a shutdown
  trace(trace_report, "ring", "quiet");
  shutdown_request = false;
  // The loop above emptied the ring, so -1 proves that the call during the shutdown added nothing.
  EXPECT_EQ(console_ring_get(), -1);
}

TEST_F(Trace, ConsoleTaskShowsEveryCharacterOfBusyWriters) {
  m.tracelevel = 5;
  static std::string expected;
  expected.clear();
  std::string shown = capture([] {
    run_as_task([] {
      drain_ring();
      int console = t_start(0, 0, console_task, "Console");
      for (int i = 0; i < 20; i++) {
        std::string text = "line " + std::to_string(i) + std::string(50, '-');
        trace(trace_log, "busy", "%s", text.c_str());
        expected += "\nL busy: " + text;
      }
      // Waits until the console task has shown everything, for at most 100 delays; killing it
      // earlier would lose the rest.
      for (int i = 0; i < 100 && captured_output.size() < expected.size(); i++) t_delay(22);
      killtask(console, 0);
    });
  });
  // The lines make 1310 characters; if they fitted into the ring, the test would not show that a
  // full ring loses nothing while the Console task runs.
  EXPECT_GT(expected.size(), static_cast<std::size_t>(console_ring_size));
  EXPECT_EQ(shown, expected);
}

}  // namespace
