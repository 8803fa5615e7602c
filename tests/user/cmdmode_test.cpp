// The command interpreter: abbreviations in table order, option words, the
// refusal rules (remote TELL, conversation escape, missing password proof),
// the idle limit, cursor-up, commands of parts not built yet, the password
// lines kept out of traces and logs, and hostile input over a link (long
// lines, binary bytes, Ctrl-Z, a link dropped in the middle of a line).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "session_fixture.h"
#include "store/boards.h"
#include "user/cmdmode.h"
#include "util/strings.h"

namespace {

// Most tests here run commands directly in a session that in_session sets up, then check the text
// it returns, the result of cmdmode and the fields of current_session. A few call findkey or
// loggable_line without any session. The last three go through with_logind instead, where stations
// on the loopback link send whole lines and wait for the prompt or another text. Settings in m and
// files such as msg/info.gb are written before the session that reads them starts.
class Commands : public SessionHome {};

TEST_F(Commands, AbbreviationsFollowTheTableOrder) {
  struct {
    const char* typed;
    // A null command marks input that must match nothing: "sendx" runs past the keyword SEND, so
    // it is no abbreviation of it.
    const char* command;
  } cases[] = {{"D", "DIR"},        {"L", "LIST"},    {"R 12", "READ"},  {"S DL1ABC", "SEND"},
               {"E 3", "ERASE"},    {"K 5", "KOPF"},  {"Q", "QUIT"},     {"U", "USERS"},
               {"C", "CHECK"},      {"SA", "SA"},     {"F", "FORWARD"},  {"F>", "F>"},
               {"?", "?"},          {"ST C", "STATUS"}, {"V", "VERSION"}, {"I", "INFO"},
               {"MD", "MD2"},       {"cmdl", "CMDLIST"}, {"<GP>:", "<GP>:"}, {"sendx", nullptr},
               {"XYZ", nullptr}};
  for (auto& c : cases) {
    const char* rest = c.typed;
    // The result counts from 1, with 0 for no match, hence the k - 1 below. "D" gives 2, since
    // ALTER is 1 and DIR is 2, and command_list()[1] is DIR.
    int k = findkey(command_list(), &rest, 1);
    if (!c.command)
      EXPECT_EQ(k, 0) << c.typed;
    else
      EXPECT_STREQ(k ? command_list()[k - 1] : "", c.command) << c.typed;
  }
}

TEST_F(Commands, CmdlistShowsEveryKeywordWithItsNumber) {
  std::string out = in_session([] { cmdmode("CMDLIST", 1); });
  EXPECT_TRUE(contains(out, "\n( 1) ALTER\n( 2) DIR\n")) << out;
  EXPECT_TRUE(contains(out, "(90) IMPDEL\n(91) CMDLIST\n")) << out;
  // One bracket for each entry, so a new command changes this count as well as the numbers
  // expected above.
  EXPECT_EQ(std::count(out.begin(), out.end(), '('), 91);
}

TEST_F(Commands, OptionWordsAddAndRemoveLetters) {
  struct {
    const char* argument;
    int kind;
    const char* added;
    const char* removed;
    // Option words are blanked in place and the text keeps its length: "-A " becomes three blanks,
    // and "-AB- -c+ " becomes nine before the x.
    const char* rest;
  } cases[] = {
      {"-A DL1ABC", -1, "A", "", "   DL1ABC"},
      {"-AB- -c+ x", -1, "AC", "B", "         x"},
      {"x -A", -1, "", "", "x -A"},       // only leading option words count
      {"-- y", -1, "", "", "   y"},
  };
  for (auto& c : cases) {
    in_session([&] {
      session_t* s = current_session;
      // Both masks start empty, so the checks see only the letters of this line.
      s->addopt = s->remopt = 0;
      s->optkind = c.kind;
      // getoptions writes into its argument, so it gets a copy and not the literal of the table.
      char text[40];
      std::snprintf(text, sizeof text, "%s", c.argument);
      getoptions(text);
      std::string added, removed;
      // Letters are collected in alphabetical order, whatever their order in the line, so the
      // expected strings must be sorted. In "-AB- -c+" the minus after B removes it, and the small
      // c counts as C.
      for (char l = 'A'; l <= 'Z'; l++) {
        if (s->addopt & option_bit(l)) added += l;
        if (s->remopt & option_bit(l)) removed += l;
      }
      EXPECT_EQ(added, c.added) << c.argument;
      EXPECT_EQ(removed, c.removed) << c.argument;
      EXPECT_STREQ(text, c.rest) << c.argument;
    });
  }
  // with an option set: the user's letters without the removed, plus the added
  in_session([] {
    session_t* s = current_session;
    session_user(s)->options[lo_ps] = option_bit('K') | option_bit('N');
    s->optkind = lo_ps;
    s->addopt = s->remopt = 0;
    // The minus after K removes it and T is added, so the stored K and N become N and T.
    char text[] = "-K-T";
    getoptions(text);
    EXPECT_EQ(s->options, option_bit('N') | option_bit('T'));
  });
}

TEST_F(Commands, RefusalsOfTellConversationAndMissingPassword) {
  m.userpw = 2;
  std::string out = in_session([] {
    session_t* s = current_session;
    s->job = job_tell;
    // A refused command returns 1 and looks like an unknown one to the user. It also adds 5 to
    // idlecount, which the idle limit test further down relies on.
    EXPECT_EQ(cmdmode("SEND DL1XYZ", 0), 1);
    EXPECT_EQ(s->idlecount, 5);
    EXPECT_EQ(cmdmode("WHOAMI", 0), 0);   // allowed in a TELL request
    s->job = job_convers;
    EXPECT_EQ(cmdmode("QUIT", 0), 1);
    EXPECT_EQ(s->quit, 0);
    // Back to an idle session, so that ERASE is refused for the missing password and not by the
    // conversation rule.
    s->job = job_idle;
    EXPECT_EQ(cmdmode("ERASE 1", 1), 1);  // userpw 2 without a proved password
    EXPECT_EQ(cmdmode("READ 1", 1), 0);   // reading needs no proof
  });
  EXPECT_TRUE(contains(out, "Unknown command: SEND DL1XYZ\n")) << out;
  EXPECT_TRUE(contains(out, "You are (DL1ABC).\n")) << out;
  EXPECT_TRUE(contains(out, "Unknown command: QUIT\n")) << out;
  EXPECT_TRUE(contains(out, "Prove your password first.\n")) << out;
}

TEST_F(Commands, UnbuiltCommandsAnswerOneFixedLine) {
  const char* lines[] = {"PATH DB0XYZ", "FIND X", "RUNUTILS", "STATUS FORWARD"};
  for (const char* l : lines) {
    // The result is 0, not the 1 of an unknown command.
    std::string out = in_session([&] { EXPECT_EQ(cmdmode(l, 1), 0) << l; });
    EXPECT_TRUE(out == "\nNot available yet.\n" || out == "Not available yet.\n") << l << ": " << out;
  }
  std::string limits = in_session([] { cmdmode("STATUS LIMITS", 1); });
  EXPECT_NE(limits.find("Item          Current      Limit\nboardnames  "), std::string::npos) << limits;
}

TEST_F(Commands, CdCompletesABoardNameAndKeepsTheBoardOnFailure) {
  // Parents come before their children because mkdir makes one level only, and all of them must
  // exist before readtree reads the tree.
  for (const char* d : {"info/sat", "info/sat/amsat", "info/sat/ams", "info/ham", "info/ham/keps"})
    mkdir(d, 0755);
  run_as_task([] { readtree(m.infopath); });
  // The order of the rows matters, as each starts on the board the row before left. "ams" picks
  // AMS although AMSAT begins the same way, while "AMSA" fits only AMSAT. CD alone goes to the
  // user's own callsign.
  struct {
    const char* line;
    const char* board;   // the current board afterwards
    bool failed;
  } cases[] = {{"CD SAT", "SAT", false},          {"CD ams", "SAT/AMS", false},
               {"CD AMSA", "SAT/AMSAT", false},   {"CD ke", "HAM/KEPS", false},
               {"CD NOSUCHBOARD", "HAM/KEPS", true}, {"CD ham/keps", "HAM/KEPS", false},
               {"CD", "DL1ABC", false},           {"CD ham", "HAM", false},
               {"CD S/", "HAM", true}};
  // one session: a failed CD leaves the board of the one before
  in_session([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      long before = std::ftell(current_session->outfile);
      cmdmode(c.line, 1);
      putflush();
      EXPECT_STREQ(current_session->boardfull, c.board);
      // A successful CD prints at most one character, so any growth beyond that is an error
      // message.
      EXPECT_EQ(std::ftell(current_session->outfile) - before > 1, c.failed);
    }
  });
}

// Heap addresses would help an attacker past address randomisation: the
// memory lists show them to the sysop only, and sort by them only for him.
TEST_F(Commands, MemoryListsShowAddressesToTheSysopOnly) {
  // Sixteen upper-case hexadecimal digits between blanks, the form of a 64-bit address in the
  // lists.
  const std::regex address(" [0-9A-F]{16} ");
  for (const char* command : {"STATUS MEMORY", "MEM", "MEM -A"})
    for (int sysop : {0, 1}) {
      std::string out = in_session([&] { cmdmode(command, 1); }, sysop);
      EXPECT_TRUE(contains(out, sysop ? "Blk  Size Address          Task Name" : "Blk  Size Task Name"))
          << command << "\n" << out;
      EXPECT_EQ(std::regex_search(out, address), sysop == 1) << command << "\n" << out;
      // At least one block must be listed for either kind of user; otherwise an empty list would
      // pass the address check above.
      EXPECT_TRUE(std::regex_search(out, std::regex("\n *[0-9]+ +[0-9]+ .*[0-9]+ [a-z*]{1,4}\n")))
          << command << "\n" << out;
    }
}

TEST_F(Commands, InformationCommands) {
  write_file("msg/info.gb", "This is the info file of %m.\n");
  std::string out = in_session([] {
    cmdmode("STATUS", 1);
    cmdmode("STATUS MEMORY", 1);
    cmdmode("INFO", 1);
    cmdmode("VERSION", 1);
    cmdmode("TIME -A", 1);
    cmdmode("SLEEP x", 1);
    cmdmode("WALL", 1);
    cmdmode("SEND", 1);
    cmdmode("PARAMETER sysop", 1);
    cmdmode("RLOG", 1);
    cmdmode("SF DB0XYZ", 1);
    cmdmode("TELL DL1XYZ", 1);
    cmdmode("BIN-TX", 1);
  });
  // Each part may stand anywhere in the joined output of the commands, so their order is not
  // checked. The %m of the info file must come out as DB0TST.
  for (const char* part :
       {"Syntax: STATUS FORWARD\n        STATUS CPU\n", "Info for BBS DB0TST.#BAY.DEU.EU [Test mailbox]\n",
        "Sysop:       DL1SYS \n", "Logincall:   DB0TST-8\n", "Forward:     DB0TST-7\n",
        "This is the info file of DB0TST.\n", "\nVarnuma V1.03 (Linux)\nCompiled ",
        " with support for:\nvuvudivi mdpw runutils yapp convert\nuserLT\n", "Uptime: ",
        "PR-Interface: Loopback V1.0\n", "Available Memory                  : ", "VRN-Home:  /tmp/vn_user_",
        "ANSI: ", "ISO : ", " TZ = \"UTC", "UTC : ", "Syntax: SLEEP <seconds>\n",
        "Syntax: WALL <text>\n", "Syntax: SEND <call>\n", "sysopcall DL1SYS\n",
        "File trace/rejlog.vrn not found.\n", "Only sysops can start forward.\n"})
    EXPECT_TRUE(contains(out, part)) << part << "\n---\n" << out;
  EXPECT_FALSE(contains(out, "DOS"));
  EXPECT_FALSE(contains(out, "Not available yet.\nNot available yet.\nNot available yet."));
}

TEST_F(Commands, SecretsOfPasswordLinesStayOutOfTracesAndLogs) {
  // The line is cut after the password keyword, which stays as typed, even when abbreviated or
  // followed by a tab. PW in a SEND line is ordinary text and stays.
  struct {
    const char* line;
    const char* logged;
  } cases[] = {{"ALTER PW geheim", "ALTER PW"},
               {"a tt Kennwort1", "a tt"},
               {"A DL1XYZ TTYPW secret", "A DL1XYZ TTYPW"},
               {"SETUSER DL1XYZ PW abc", "SETUSER DL1XYZ PW"},
               {"ALTER PROMPT %c>", "ALTER PROMPT %c>"},
               {"SEND PW text", "SEND PW text"},
               {"PRIV AFRF", "PRIV"},
               {"pr afrf", "pr"},
               {"PRIV\tAFRF", "PRIV"},
               {"PS AFRF", "PS AFRF"}};
  for (auto& c : cases) {
    char out[80];
    loggable_line(c.line, out, sizeof out);
    EXPECT_STREQ(out, c.logged) << c.line;
  }
  // Run as sysop, so that the line reaches the command log. The check that it was logged keeps the
  // search for the secret from passing on an empty log.
  in_session([] { cmdmode("ALTER PW geheim", 1); }, 1);
  std::string logs = read_file("trace/cmdlog.vrn") + traces();
  EXPECT_TRUE(contains(read_file("trace/cmdlog.vrn"), "DL1ABC: ALTER PW")) << logs;
  EXPECT_FALSE(contains(logs, "geheim")) << logs;
}

TEST_F(Commands, QuitStoresNewmarkQtDoesNotEnd) {
  in_session([] {
    session_t* s = current_session;
    // A marker value: QUIT must copy it to newmark in the user record, while QT must leave the
    // later time already stored there.
    s->newsince = 1000000;
    cmdmode("QT", 1);
    EXPECT_EQ(s->quit, 0);
    // The unary plus passes a plain value to the macro instead of a reference to the record's
    // field.
    EXPECT_GT(+load("DL1ABC").newmark, 1000000u);
    cmdmode("QUIT", 1);
    EXPECT_EQ(s->quit, 2);
    EXPECT_EQ(+load("DL1ABC").newmark, 1000000u);
    EXPECT_NE(+load("DL1ABC").lastquit, 0u);
    EXPECT_EQ(cmdmode("WHOAMI", 1), 1);   // nothing runs after QUIT
  });
}

// Over a link: the command loop with its prompt and hostile input.
TEST_F(Commands, LoopEndsAfterTooManyEmptyOrUnknownLines) {
  with_logind([&] {
    auto empty = call_in("DL1ABC");
    ASSERT_TRUE(empty.expect("=>"));
    lb.remote_send(empty.conn, std::string(30, '\r'));
    ASSERT_TRUE(empty.command("WHOAMI"));   // 30 empty lines and a command: still there
    lb.remote_send(empty.conn, std::string(31, '\r'));
    ASSERT_TRUE(empty.gone());
    auto unknown = call_in("DL1XYZ");
    ASSERT_TRUE(unknown.expect("=>"));
    // Each unknown line counts 5 against a limit of 30: six make 30 and the session goes on, the
    // seventh makes 35 and ends it. Empty lines count 1, so the 31st ends it.
    for (int i = 0; i < 6; i++) ASSERT_TRUE(unknown.command("FOO"));
    lb.remote_send(unknown.conn, "FOO\r");
    ASSERT_TRUE(unknown.gone());
  });
}

TEST_F(Commands, CursorUpRepeatsThePreviousCommandLine) {
  with_logind([&] {
    auto st = call_in("DL1ABC");
    ASSERT_TRUE(st.expect("=>"));
    ASSERT_TRUE(st.command("WHOAMI"));
    // The escape sequence a terminal sends for cursor-up. The name in the answer must come from
    // the repeated WHOAMI, because command starts with an empty got.
    ASSERT_TRUE(st.command("\x1b[A"));
    EXPECT_TRUE(contains(st.got, "You are (DL1ABC).")) << st.got;
  });
}

TEST_F(Commands, HostileInputGetsClearAnswers) {
  with_logind([&] {
    auto st = call_in("DL1ABC");
    ASSERT_TRUE(st.expect("=>"));
    ASSERT_TRUE(st.command("WHOAMI" + std::string(74, ' ')));   // 80 characters are a line
    EXPECT_TRUE(contains(st.got, "You are (DL1ABC).")) << st.got;
    // a longer line is cut after 80 characters, its rest is no command
    ASSERT_TRUE(st.command("WHOAMI" + std::string(74, ' ') + "VERSION", "You are (DL1ABC).\r"));
    // The first 80 characters come back in the answer and the 81st must not turn up as a command
    // X. If the VERSION cut off above had run, its text would show up here too.
    ASSERT_TRUE(st.command(std::string(81, 'X'), "Unknown command: ")) << st.got;
    EXPECT_TRUE(contains(st.got, "Unknown command: " + std::string(80, 'X') + "\r")) << st.got;
    EXPECT_FALSE(contains(st.got, "Varnuma V1.03")) << st.got;
    EXPECT_FALSE(contains(st.got, "Unknown command: X\r")) << st.got;
    // The blank after \xfe also ends the hexadecimal escape; without it the b of "binary" would be
    // read as another digit.
    ASSERT_TRUE(st.command(std::string("\x01\x02\xff\xfe binary", 11)));
    EXPECT_TRUE(contains(st.got, "Unknown command: \x01\x02\xff\xfe binary")) << st.got;
    ASSERT_TRUE(st.command("\x1a"));   // a control character alone is an empty line
    EXPECT_FALSE(contains(st.got, "Unknown command")) << st.got;
    ASSERT_TRUE(st.command("VERSION"));
    EXPECT_TRUE(contains(st.got, "Varnuma V1.03 (Linux)")) << st.got;
    // No carriage return follows, so the line is never complete when the link drops.
    lb.remote_send(st.conn, "STAT");   // the link goes in the middle of a line
    lb.remote_disconnect(st.conn);
    ASSERT_TRUE(st.gone());
    // The trace may come a little after the link is gone, hence the wait, and either ending is
    // accepted.
    EXPECT_TRUE(wait_for([] { return contains(traces(), "DL1ABC (disc)") ||
                                     contains(traces(), "DL1ABC (kill)"); }));
    auto flood = call_in("DL1XYZ");
    ASSERT_TRUE(flood.expect("=>"));
    // 10 kB in one line are one unknown command, answered once
    ASSERT_TRUE(flood.command(std::string(10240, 'X'), "Unknown command: ")) << flood.got;
    // Waits for the answer itself, so a second reply to the flood would be caught in got before
    // it.
    ASSERT_TRUE(flood.command("WHOAMI", "You are (DL1XYZ).\r")) << flood.got;
    EXPECT_FALSE(contains(flood.got, "Unknown command")) << flood.got;
  });
}

}  // namespace
