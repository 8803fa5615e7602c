// User settings: the ALTER options with their refusals and corrections, the
// abbreviations, passwords and TTY passwords (who may set them, nothing of
// them shown or logged), the option sets, the password policy and remote TELL
// requests, another user's record, the user display, the home mailbox rules
// and the lookups of single settings.
#include "user/homebbs.h"
#include "user/settings.h"
#include "user/userfields.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "forward/bid.h"
#include "settings_fixture.h"
#include "user/userhooks.h"
#include "util/time.h"

namespace {

using Settings = SettingsHome;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts the places where the text starts. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

}  // namespace

// Every option with good and bad arguments: the reply and what the record
// holds afterwards.
TEST_F(Settings, OptionsStoreOrRefuse) {
  // One command line, a piece of text its output must contain, and a predicate on the record read
  // back afterwards. A refused line is checked against the defaults of a new record, which is why
  // several predicates expect "D" as command or "=>" as prompt. Names in one case are rewritten
  // (hans and HANS become Hans), while the mixed McLean stays as typed.
  struct row {
    std::string line;
    std::string reply;
    std::function<bool(const user_t&)> holds;
  } rows[] = {
      {"NAME hans", "T146 Hans", [](const user_t& u) { return !strcmp(u.name, "Hans") && u.nameset; }},
      {"NAME HANS", "T146 Hans", [](const user_t& u) { return !strcmp(u.name, "Hans"); }},
      {"NAME McLean", "T146 McLean", [](const user_t& u) { return !strcmp(u.name, "McLean"); }},
      {"NAME Abcdefghijklmno", "T145", [](const user_t& u) { return !u.name[0]; }},
      {"NAME", "T113", [](const user_t& u) { return !u.name[0] && !u.nameset; }},
      {"LINES 2", "T141", [](const user_t& u) { return u.lines == 0; }},
      {"LINES 24", "T140 24", [](const user_t& u) { return u.lines == 24; }},
      {"LINES 99999", "T141", [](const user_t& u) { return u.lines == 0; }},
      {"LINES many", "T141", [](const user_t& u) { return u.lines == 0; }},
      {"LINES", "T141", [](const user_t& u) { return u.lines == 0; }},
      {"HELPLEVEL 3", "T133", [](const user_t& u) { return u.helplevel == 0; }},
      {"H 1", "T134 1", [](const user_t& u) { return u.helplevel == 1; }},
      {"LF 6", "T135", [](const user_t& u) { return u.lf == 0; }},
      {"LF 1", "T137", [](const user_t& u) { return u.lf == 1; }},
      {"LF 3", "T138", [](const user_t& u) { return u.lf == 3; }},
      {"COMMAND quit", "T126", [](const user_t& u) { return !strcmp(u.command, "D"); }},
      {"COMMAND d,l", "T127", [](const user_t& u) { return !strcmp(u.command, "D,L"); }},
      {"COMMAND " + std::string(21, 'L'), "T125", [](const user_t& u) { return !strcmp(u.command, "D"); }},
      {"PROMPT %c>", "T129", [](const user_t& u) { return !strcmp(u.prompt, "%c>"); }},
      {"PROMPT " + std::string(21, 'x'), "T128", [](const user_t& u) { return !strcmp(u.prompt, "=>"); }},
      {"REJECT tmp <dl2xyz", "T148", [](const user_t& u) { return !strcmp(u.reject, " TMP <DL2XYZ "); }},
      {"REJECT " + std::string(77, 'A'), "T147", [](const user_t& u) { return !u.reject[0]; }},
      {"ECHO 1", "ECHO 1 (ON).", [](const user_t& u) { return u.echo == 1; }},
      {"FDELAY 61", "Syntax: FDELAY 0..60", [](const user_t& u) { return u.fdelay == 0; }},
      {"FD 10", "FDELAY 10 min", [](const user_t& u) { return u.fdelay == 10; }},
      {"BINMODE yapp", "using the YAPP protocol", [](const user_t& u) { return u.binmode == 1; }},
      {"BINMODE zmodem", "Syntax: ALTER BINMODE", [](const user_t& u) { return u.binmode == 0; }},
      {"DIRFORMAT 2", "Syntax: ALTER DIRFORMAT", [](const user_t& u) { return u.dirformat == 0; }},
      {"DI 1", "Dirformat 1 saved.", [](const user_t& u) { return u.dirformat == 1; }},
      {"NEWCALL dl2xyz", "New call DL2XYZ stored.", [](const user_t& u) { return !strcmp(u.newcall, "DL2XYZ"); }},
      {"NEWCALL 12345", "New call invalid.", [](const user_t& u) { return !u.newcall[0]; }},
      {"NEWCALL DL2XYZABC", "New call invalid.", [](const user_t& u) { return !u.newcall[0]; }},
      {"UFWD off", "User-FWD: OFF.", [](const user_t& u) { return u.ufwd[0] == 1; }},
      {"UFWD DB0ABC DB0XYZ", "MYBBS is not set to DB0TST", [](const user_t& u) { return !u.ufwd[0]; }},
      {"UFWD ab.c", "Syntax: ALTER UFWD", [](const user_t& u) { return !u.ufwd[0]; }},
      {"STATUS 2", "Sysop only.", [](const user_t& u) { return u.status == 0; }},
      {"READLOCK 1", "Sysop only.", [](const user_t& u) { return u.readlock == 0; }},
      {"READLOCK 7", "Syntax: ALTER READLOCK 0..2", [](const user_t& u) { return u.readlock == 0; }},
      {"PACLEN 100", "Sysop only.", [](const user_t& u) { return u.paclen == 0; }},
      {"FHOLD 1", "FHOLD 0", [](const user_t& u) { return u.fhold == 0; }},
      {"NOPURGE 1", "NOPURGE 0 (purge enabled)", [](const user_t& u) { return u.nopurge == 0; }},
      {"DELETE", "Sysop only.", [](const user_t& u) { return !strcmp(u.call, "DL1ABC"); }},
      {"LOGINPWTYPE md5", "Error: no password set.", [](const user_t& u) { return u.loginpwtype == 0; }},
      {"PWLINE 1", "Error: no password set.", [](const user_t& u) { return u.pwline == 0; }},
      {"TTYPW secret", "Sysop only.", [](const user_t& u) { return !u.ttypw[0]; }},
      {"XYZZY 1", "T121 XYZZY", [](const user_t&) { return true; }},
      {"NAME Ha\x01ns", "Invalid characters.", [](const user_t& u) { return !u.name[0]; }},
      {"NAME \x7f\x7f", "Invalid characters.", [](const user_t& u) { return !u.name[0]; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    usercache_clear();
    std::remove("users.vrn");
    std::remove("userh2.vrn");
    userinit();
    std::string o = alter("DL1ABC", r.line);
    EXPECT_TRUE(has(o, r.reply)) << o;
    user_t u{};
    // The session of alter has ended by now, so the record is read in a task of its own. This
    // shows what was saved, not what the session held in memory.
    run_as_task([&] { u = load("DL1ABC"); });
    EXPECT_TRUE(r.holds(u));
  }
}

// The exact answer of the options that change one field of the record, and
// what the record holds afterwards: an accepted value, refused ones, no
// argument, and who may set it (a user, a sysop, a user whom the parameters
// readlock, nopurge and paclen allow it).
TEST_F(Settings, OptionAnswersAndStoredFields) {
  // The role allowed is an ordinary user for whom the parameters open an option; sysop gets its
  // rights from the session and runs with those parameters at 0.
  enum role { user, sysop, allowed };
  // The answer is the complete output of the command, compared character by character, unlike the
  // partial match of the test above. The stored value is the field rendered as text, so numbers
  // and strings share one table.
  struct option_case {
    std::string arg;
    role who;
    const char* answer;
    std::string stored;
  };
  // The function field picks the one member the option changes and turns it into text. With
  // with_password set, the record gets a password before the command runs, because PWLINE is
  // refused without one.
  struct option_rows {
    const char* option;
    std::function<std::string(const user_t&)> field;
    bool with_password;
    std::vector<option_case> cases;
  };
  // Wraps a getter of a numeric member so that it returns decimal text. The cast to long sends
  // members of different integer types through the same conversion, and a member of 24 compares as
  // "24".
  auto number = [](auto get) {
    return [get](const user_t& u) { return std::to_string(static_cast<long>(get(u))); };
  };
  // One character more than REJECT takes. Its substr(1) has 76 characters and is accepted; it is
  // stored in capitals with a blank on either side, 78 characters in all.
  const std::string long_reject(77, 'a');
  // Most options are tried at their limits: LINES takes 4 and 65535 but neither 3 nor 65536. A
  // refused value leaves the default, while a missing argument may itself be a value: COMMAND quit
  // keeps D, COMMAND alone stores an empty string. QUOTA counts in units of 1024 bytes, so 100 is
  // stored as 102400; 4194304 would be 2 to the power of 32 bytes, and 0 is expected in the
  // record.
  const option_rows table[] = {
      {"COMMAND", [](const user_t& u) { return std::string(u.command); }, false,
       {{"d,l", user, "T127 D,L\n", "D,L"},
        {"quit", user, "T126\n", "D"},
        {"", user, "T127 \n", ""},
        {std::string(20, 'L'), user, "T127 LLLLLLLLLLLLLLLLLLLL\n", std::string(20, 'L')},
        {std::string(21, 'L'), user, "T125\n", "D"}}},
      {"HELPLEVEL", number([](const user_t& u) { return u.helplevel; }), false,
       {{"2", user, "T134 2\n", "2"},
        {"3", user, "T133\n", "0"},
        {"-1", user, "T133\n", "0"},
        {"x", user, "T133\n", "0"},
        {"", user, "T133\n", "0"}}},
      {"LINES", number([](const user_t& u) { return u.lines; }), false,
       {{"0", user, "T139\n", "0"},
        {"3", user, "T141\n", "0"},
        {"4", user, "T140 4\n", "4"},
        {"65535", user, "T140 65535\n", "65535"},
        {"65536", user, "T141\n", "0"},
        {"", user, "T141\n", "0"}}},
      {"PROMPT", [](const user_t& u) { return std::string(u.prompt); }, false,
       {{"%c>", user, "T129 %c>\n", "%c>"},
        {"", user, "T129 =>\n", "=>"},
        {std::string(20, 'x'), user, "T129 xxxxxxxxxxxxxxxxxxxx\n", std::string(20, 'x')},
        {std::string(21, 'x'), user, "T128\n", "=>"}}},
      {"REJECT", [](const user_t& u) { return std::string(u.reject); }, false,
       {{"tmp <dl2xyz", user, "T148\n", " TMP <DL2XYZ "},
        {"", user, "T148\n", "  "},
        {long_reject.substr(1), user, "T148\n", " " + std::string(76, 'A') + " "},
        {long_reject, user, "T147\n", ""}}},
      {"LF", number([](const user_t& u) { return u.lf; }), false,
       {{"0", user, "T136\n", "0"},
        {"1", user, "T137\n", "1"},
        {"5", user, "T138 5\n", "5"},
        {"6", user, "T135\n", "0"},
        {"", user, "T135\n", "0"}}},
      {"UMLAUT", [](const user_t&) { return std::string(); }, false, {{"1", user, "", ""}}},
      {"STATUS", number([](const user_t& u) { return u.status; }), false,
       {{"2", user, "Sysop only.\n", "0"},
        {"", user, "Sysop only.\n", "0"},
        {"2", sysop, "T151 DL1ABC 2\n", "2"},
        {"65536", sysop, "T151 DL1ABC 0\n", "0"},
        {"x", sysop, "T151 DL1ABC 0\n", "0"},
        {"", sysop, "T151 DL1ABC 0\n", "0"}}},
      {"NOPURGE", number([](const user_t& u) { return u.nopurge; }), false,
       {{"1", user, "NOPURGE 0 (purge enabled)\n", "0"},
        {"7", allowed, "NOPURGE 1 (purge disabled)\n", "1"},
        {"7", sysop, "NOPURGE 1 (purge disabled)\n", "1"},
        {"x", sysop, "NOPURGE 0 (purge enabled)\n", "0"},
        {"", sysop, "NOPURGE 0 (purge enabled)\n", "0"}}},
      {"PWLINE", number([](const user_t& u) { return u.pwline; }), true,
       {{"1", user, "PWLINE 1\n", "1"},
        {"x", user, "PWLINE 0\n", "0"},
        {"", user, "PWLINE 0\n", "0"}}},
      {"PWLINE", number([](const user_t& u) { return u.pwline; }), false,
       {{"1", sysop, "Error: no password set.\n", "0"}}},
      {"READLOCK", number([](const user_t& u) { return u.readlock; }), false,
       {{"1", user, "Sysop only.\nREADLOCK 0\n", "0"},
        {"2", allowed, "READLOCK 2\n", "2"},
        {"2", sysop, "READLOCK 2\n", "2"},
        {"3", sysop, "Syntax: ALTER READLOCK 0..2\nREADLOCK 0\n", "0"},
        {"x", user, "Syntax: ALTER READLOCK 0..2\nREADLOCK 0\n", "0"},
        {"", user, "READLOCK 0\n", "0"}}},
      {"ECHO", number([](const user_t& u) { return u.echo; }), false,
       {{"1", user, "ECHO 1 (ON).\n", "1"},
        {"0", user, "ECHO 0 (OFF).\n", "0"},
        {"x", user, "ECHO 0 (OFF).\n", "0"},
        {"", user, "ECHO 0 (OFF).\n", "0"}}},
      {"FDELAY", number([](const user_t& u) { return u.fdelay; }), false,
       {{"60", user, "FDELAY 60 min\n", "60"},
        {"61", user, "Syntax: FDELAY 0..60\nFDELAY 0 min\n", "0"},
        {"-1", user, "Syntax: FDELAY 0..60\nFDELAY 0 min\n", "0"},
        {"", user, "FDELAY 0 min\n", "0"}}},
      {"FHOLD", number([](const user_t& u) { return u.fhold; }), false,
       {{"1", user, "FHOLD 0\n", "0"}, {"5", sysop, "FHOLD 1\n", "1"}, {"", sysop, "FHOLD 0\n", "0"}}},
      {"RLIMIT", number([](const user_t& u) { return u.rlimit; }), false,
       {{"1", user, "RLIMIT 0\n", "0"}, {"5", sysop, "RLIMIT 1\n", "1"}, {"", sysop, "RLIMIT 0\n", "0"}}},
      {"BINMODE", number([](const user_t& u) { return u.binmode; }), false,
       {{"yapp", user, "Binary parts of mails will be sent using the YAPP protocol.\n", "1"},
        {"autobin", user, "Binary parts of mails will be sent using the AutoBIN protocol.\n", "0"},
        {"x", user,
         "Syntax: ALTER BINMODE AUTOBIN | YAPP\n"
         "Binary parts of mails will be sent using the AutoBIN protocol.\n", "0"},
        {"", user, "Binary parts of mails will be sent using the AutoBIN protocol.\n", "0"}}},
      {"PACLEN", number([](const user_t& u) { return u.paclen; }), false,
       {{"100", user, "Sysop only.\n", "0"},
        {"100", allowed, "Paclen 100\n", "100"},
        {"0", sysop, "Paclen 0\n", "0"},
        {"39", sysop, "Valid range for Paclen is 40-255. Disable with 0\nPaclen 0\n", "0"},
        {"", sysop, "Paclen 0\n", "0"}}},
      {"DIRFORMAT", number([](const user_t& u) { return u.dirformat; }), false,
       {{"1", user, "Dirformat 1 saved.\n", "1"},
        {"2", user, "Syntax: ALTER DIRFORMAT 0|1\n", "0"},
        {"", user, "Syntax: ALTER DIRFORMAT 0|1\n", "0"}}},
      {"NEWCALL", [](const user_t& u) { return std::string(u.newcall); }, false,
       {{"dl2xyz", user, "New call DL2XYZ stored.\n", "DL2XYZ"},
        {"DL1ABC", user, "New call removed.\n", ""},
        {"", user, "New call removed.\n", ""},
        {"dl2xyzz", user, "New call invalid.\n", ""}}},
      {"UFWD", [](const user_t& u) { return std::string(u.ufwd); }, false,
       {{"", user, "User-FWD: PASSIVE.\n", ""},
        {"passive", user, "User-FWD: PASSIVE.\n", ""},
        {"abcd", user, "Syntax: ALTER UFWD <path>|PASSIVE|OFF\nUser-FWD: PASSIVE.\n", ""}}},
      {"QUOTA", number([](const user_t& u) { return u.quotabytes; }), false,
       {{"100", user, "T153 0\n", "0"},
        {"100", sysop, "T152 100\n", "102400"},
        {"4194304", sysop, "T153 0\n", "0"},
        {"", sysop, "T153 0\n", "0"}}},
      {"NAME", [](const user_t& u) { return std::string(u.name); }, false,
       {{"hans", user, "T146 Hans\n", "Hans"},
        {"Abcdefghijklmn", user, "T146 Abcdefghijklmn\n", "Abcdefghijklmn"},
        {"Abcdefghijklmno", user, "T145\n", ""}}},
  };
  for (const auto& option : table) {
    for (const auto& c : option.cases) {
      // An empty argument leaves a trailing blank behind the option word, so the command also has
      // to cope with "LINES " as a line without a value.
      std::string line = std::string(option.option) + " " + c.arg;
      SCOPED_TRACE(line + (c.who == sysop ? " (sysop)" : c.who == allowed ? " (allowed)" : ""));
      usercache_clear();
      std::remove("users.vrn");
      std::remove("userh2.vrn");
      userinit();
      if (option.with_password)
        run_as_task([] { seed_user("DL1ABC", [](user_t& u) { std::snprintf(u.password, sizeof u.password, "abc"); }); });
      // All three parameters are assigned for each case, not just switched on, so a permission
      // given to one case does not reach the next. With the role user they are all 0, and READLOCK
      // 1 is answered with "Sysop only."
      m.readlock = c.who == allowed;
      m.nopurge = c.who == allowed ? 2 : 0;
      m.paclen = c.who == allowed ? 80 : 0;
      // Only the first member of the rights is given; loginpw, peer and job keep their defaults,
      // so no case here passes because of a proved password or a TCP login.
      std::string answer = as("DL1ABC", {c.who == sysop ? 1 : 0}, [&] {
        char argument[256];
        std::snprintf(argument, sizeof argument, "%s", line.c_str());
        mbalter(nullptr, argument, "DL1ABC");
      });
      EXPECT_EQ(answer, c.answer);
      run_as_task([&] { EXPECT_EQ(option.field(load("DL1ABC")), c.stored); });
    }
  }
}

// A shortened word selects the first option in the command's table that begins with it, so the
// order of that table is part of the user interface. P reaches PROMPT (T129) although PW, PWLINE
// and PACLEN begin with it too, and S reaches SPEECH while STATUS needs ST. A new option placed
// too early would take over an abbreviation and fail here.
TEST_F(Settings, AbbreviationsFollowTheTableOrder) {
  struct row {
    const char* word;
    const char* reply;
  } rows[] = {{"P x", "T129"},         {"PW", "T131"},      {"PWL", "Error: no password"},
              {"DE", "Sysop only."},   {"DEL", "Sysop only."}, {"DI 0", "Dirformat 0"},
              {"NE", "New call removed."}, {"NO", "NOPURGE"},  {"T", "Sysop only."},
              {"REA", "READLOCK 0"},    {"UF", "User-FWD: PASSIVE."}, {"S ??", "T150"},
              {"ST", "Sysop only."},    {"E", "ECHO 0"},    {"Q", "T153 0"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.word);
    // The streamed out() still holds the output of this call, because the buffer is emptied at the
    // start of the next session.
    EXPECT_TRUE(has(alter("DL1ABC", r.word), r.reply)) << out();
  }
}

// The prefix of a reply tells its language: T comes from the English texts, D from the German
// ones. The callsign DL1ABC starts in English, so a D in the first reply proves that the switch
// took effect within the running command.
TEST_F(Settings, SpeechSwitchesTheSessionsTexts) {
  std::string o = alter("DL1ABC", "SPEECH dl");
  EXPECT_TRUE(has(o, "D149 DL")) << o;   // the confirmation already in German
  run_as_task([&] { EXPECT_STREQ(load("DL1ABC").speech, "DL"); });
  // This is a new session, and its refusal already comes in German because the record now holds
  // DL. The unknown language must leave that setting alone.
  o = alter("DL1ABC", "SPEECH xx");
  EXPECT_TRUE(has(o, "D150")) << o;
  EXPECT_TRUE(has(o, "DL:  DEUTSCH")) << o;   // the language list
  run_as_task([&] { EXPECT_STREQ(load("DL1ABC").speech, "DL"); });
  // The home directory's speech.vrn lists G among the prefixes of GB, so G4XYZ selects English and
  // the confirmation is back to the T texts.
  o = alter("DL1ABC", "S g4xyz");        // a callsign names its language
  EXPECT_TRUE(has(o, "T149 GB")) << o;
}

// An option set keeps one bit for each letter, A in bit 0 up to Z in bit 25. A plus or minus sign
// changes single letters and leaves the others; letters without a sign replace the whole set.
TEST_F(Settings, OptionSetsAddRemoveAndReplace) {
  std::string o = alter("DL1ABC", "IDIR +Z");
  user_t u{};
  run_as_task([&] { u = load("DL1ABC"); });
  EXPECT_TRUE(u.options[lo_idir] & (1u << 25));
  EXPECT_TRUE(has(o, "Info-Dir")) << o;
  // The sign may stand behind the letter as well as before it: Z- undoes what +Z added.
  alter("DL1ABC", "IDIR Z-");
  run_as_task([&] { u = load("DL1ABC"); });
  EXPECT_FALSE(u.options[lo_idir] & (1u << 25));
  EXPECT_TRUE(u.options[lo_idir] & 1u);   // the default A stays
  o = alter("DL1ABC", "PS abc");
  run_as_task([&] { u = load("DL1ABC"); });
  // ABC sets bits 0, 1 and 2, and 1 + 2 + 4 = 7; comparing the whole value also proves that no
  // default letter was left. The unary plus hands the macro a promoted copy instead of a reference
  // to the member.
  EXPECT_EQ(+u.options[lo_ps], 7u);
  EXPECT_TRUE(has(o, "T119 ABC\nPST120")) << o;
  o = alter("DL1ABC", "CHECK");   // no letters: shown, not emptied
  run_as_task([&] { EXPECT_NE(+load("DL1ABC").options[lo_check], 0u); });
  EXPECT_TRUE(has(o, "Check")) << o;
}

// Passwords grow in pieces, only their length is shown, nothing of them
// reaches the output, the traces or the password log.
TEST_F(Settings, PasswordPiecesDisableAndSecrecy) {
  // Gathers the replies of the commands below, so that one search at the end covers them for every
  // secret. Sessions started with as() do not pass through run and have to be added by hand.
  std::string all;
  auto run = [&](const std::string& line, rights r) {
    std::string x = alter("DL1ABC", line, r);
    all += x;
    return x;
  };
  std::string command;
  // Both pieces are given in one session. The second is still accepted although the first has just
  // set a password; the same command in a later session without proof is refused below.
  std::string o = as("DL1ABC", {}, [&] {
    for (const char* piece : {"PW abc", "PW def"}) {
      // The command line goes to mbalter as a writable array, so each piece is copied out of its
      // literal first.
      char a[16];
      std::snprintf(a, sizeof a, "%s", piece);
      mbalter(nullptr, a, "DL1ABC");
    }
    // The task's command text is copied while the task still runs, since current_tcb belongs to
    // the running task.
    command = current_tcb->command;
  });
  all += o;
  EXPECT_EQ(command, "-");   // the task list shows no secret either
  EXPECT_TRUE(has(o, "T132 3")) << o;
  EXPECT_TRUE(has(o, "T132 6")) << o;
  EXPECT_TRUE(has(o, "Using Korven-PW for login, Korven-PW for S&F."));
  run_as_task([&] { EXPECT_STREQ(load("DL1ABC").password, "abcdef"); });
  EXPECT_TRUE(has(read_file("trace/pwlog.vrn"), "pw appended (len 3 -> 6)"));

  // with a password set, changing it needs a proved identity
  o = run("PW ghi", {});
  EXPECT_TRUE(has(o, "Sysop only.")) << o;
  o = run("PW off", {});
  EXPECT_TRUE(has(o, "Sysop only.")) << o;
  o = run("LOGINPWTYPE md5", {0, 0});
  EXPECT_TRUE(has(o, "Sysop only.")) << o;
  // The same line as before, now with loginpw set. This second member of the rights stands for a
  // password proved at login, and it alone turns the refusal into a change.
  o = run("LOGINPWTYPE md5", {0, 1});
  EXPECT_TRUE(has(o, "Password-type for AX25-logins set to MD5.")) << o;
  o = run("SFPWTYPE off", {0, 1});
  EXPECT_TRUE(has(o, "S&F-password inactive.")) << o;
  o = run("SF nonsense", {0, 1});
  EXPECT_TRUE(has(o, "Syntax: ALTER LOGINPWTYPE KORVEN | MD2 | MD5 | INACTIVE")) << o;
  // With the six characters already stored these 34 would make 40. The piece is answered with
  // T130, and the password does not grow.
  o = run("PW " + std::string(34, 'x'), {0, 1});
  EXPECT_TRUE(has(o, "T130")) << o;
  o = run("PW bad\xff", {0, 1});
  EXPECT_TRUE(has(o, "Invalid characters.")) << o;

  o = run("PW disable", {0, 1});
  // Counting the text instead of only finding it makes sure that the confirmation and the display
  // that follows do not both print it.
  EXPECT_EQ(count(o, "Password disabled."), 1) << o;
  user_t u{};
  run_as_task([&] { u = load("DL1ABC"); });
  // Disabled is not the same as empty: the field holds a single character of value 1 as a mark.
  // Code that only asks whether password[0] is set would take the mark for a password.
  EXPECT_EQ(+u.password[0], 1);
  EXPECT_EQ(+u.password[1], 0);
  EXPECT_EQ(+u.loginpwtype, 0);
  // Once disabled, even a session that proved its password cannot set a new one; only the sysop
  // below can.
  o = run("PW xyz", {0, 1});
  EXPECT_TRUE(has(o, "Sysop only.\nPassword disabled.")) << o;
  // a sysop gives the user a new one
  o = as("DL1SYS", {1}, [] {
    // Here the option is the first argument and the array holds just its value, while the calls
    // with nullptr carry both in the line. The third argument names the user whose record is
    // changed, not the one logged in.
    char a[] = "klmnop";
    mbalter("PW", a, "DL1ABC");
  });
  // A length of 6 shows that the new password takes the place of the disabled mark; appended to
  // it, the length would be 7.
  EXPECT_TRUE(has(o, "T132 6")) << o;
  run_as_task([&] { EXPECT_STREQ(load("DL1ABC").password, "klmnop"); });

  all += o;
  // The output alone is not enough: the traces, the password log and the command log are searched
  // as well.
  std::string logs = traces() + read_file("trace/pwlog.vrn") + read_file("trace/cmdlog.vrn");
  // The search respects case, so the callsign DL1ABC in a log line does not count as the secret
  // abc. The refused xyz is searched for too, since a rejected password must not be written down
  // either. A log text with one of these lower-case pieces in an ordinary word would fail the
  // test.
  for (const char* secret : {"abc", "def", "klmnop", "xyz"}) {
    EXPECT_FALSE(has(all, secret)) << secret;
    EXPECT_FALSE(has(logs, secret)) << secret;
  }
}

// TTYPW: a sysop sets it; the user changes his own only when he has one and
// the session proved who it is (a password challenge or the TCP login).
TEST_F(Settings, TtyPasswordRights) {
  // The rights are given in the order sysop, loginpw, peer, job. A peer address makes the session
  // a TCP login, which counts as proof here just as loginpw does.
  struct row {
    rights r;
    bool existing;
    const char* value;
    const char* reply;
    const char* stored;
  } rows[] = {
      {{0, 0, "", 0}, false, "abc", "Sysop only.", ""},
      {{0, 0, "", 0}, true, "abc", "Sysop only.", "old"},            // radio, nothing proved
      {{0, 0, "192.0.2.1:4000", 0}, true, "abc", "TTYPW ok.", "abc"},
      {{0, 1, "", 0}, true, "abc", "TTYPW ok.", "abc"},
      {{0, 1, "", 0}, false, "abc", "Sysop only.", ""},
      {{1, 0, "", 0}, false, "abc", "TTYPW ok.", "abc"},
      {{1, 0, "", 0}, true, "abcdefghi", "TTYPW may only have up to 8 characters.", "old"},
      {{1, 0, "", 0}, true, "a b", "Invalid characters.", "old"},
      {{1, 0, "", 0}, true, "", "TTYPW disabled.", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.value) + " " + r.reply);
    run_as_task([&] {
      // The field is written in either case, also to empty it. The rows share one database, and
      // without this the row expecting no password would find the one stored by an earlier row.
      seed_user("DL1ABC", [&](user_t& u) { std::snprintf(u.ttypw, sizeof u.ttypw, "%s", r.existing ? "old" : ""); });
    });
    // The empty value sends TTYPW with nothing behind it, which removes the password; a missing
    // argument is therefore a change here and not a query.
    std::string o = alter("DL1ABC", std::string("TTYPW ") + r.value, r.r);
    EXPECT_TRUE(has(o, r.reply)) << o;
    run_as_task([&] { EXPECT_STREQ(load("DL1ABC").ttypw, r.stored); });
    // Every text contains the empty string, so the check would fail for the row without a value.
    if (*r.value) {
      EXPECT_FALSE(has(o, r.value));
    }
    // The traces are searched for abc in every row; this also covers the refused abcdefghi, which
    // begins with it.
    EXPECT_FALSE(has(traces(), "abc"));
  }
}

// Two separate reasons turn a change into a mere display: the policy userpw 2 for sessions that
// proved no password, and job 19, the remote request. In both cases the command still answers with
// the present value, so the reply alone must not be taken as a sign of success.
TEST_F(Settings, PolicyAndTellRequestsOnlyShow) {
  m.userpw = 2;
  std::string o = alter("DL1ABC", "PW abc");
  EXPECT_TRUE(has(o, "T168")) << o;
  o = alter("DL1ABC", "NAME hans");   // shown only
  EXPECT_TRUE(has(o, "T95 DL1ABC")) << o;
  o = alter("DL1ABC", "ECHO 1");
  EXPECT_TRUE(has(o, "ECHO 0 (OFF).")) << o;
  // The same line and the same policy as above; only the proved password differs, and now the name
  // is stored.
  o = alter("DL1ABC", "NAME hans", {0, 1});
  EXPECT_TRUE(has(o, "T146 Hans")) << o;
  // Under policy 2 this unproved session would be refused anyway. Lowering the value first leaves
  // job 19 as the only reason for what follows.
  m.userpw = 1;

  session_t after{};
  o = as("DL1ABC", {0, 0, "", 19}, [&] {
    char a[] = "COMMAND D";
    mbalter(nullptr, a, "DL1ABC");
    char b[] = "FDELAY 30";
    mbalter(nullptr, b, "DL1ABC");
    // The session is copied inside the task, because its idle count has to be examined after the
    // task has ended.
    after = *current_session;
  });
  EXPECT_TRUE(has(o, "T121 COMMAND")) << o;
  EXPECT_TRUE(has(o, "FDELAY 0 min")) << o;
  EXPECT_EQ(after.idlecount, 5);
  run_as_task([&] {
    user_t u = load("DL1ABC");
    EXPECT_EQ(+u.fdelay, 0);
    // The name set earlier with a proved password is still there, so the remote request has
    // changed neither its own field nor others.
    EXPECT_STREQ(u.name, "Hans");
  });
}

// A user shows another user's record but changes nothing of it; the sysop
// changes it, deletes it and sets what only he may.
TEST_F(Settings, AnotherUsersRecord) {
  // The record must exist before another user asks for it; the session only creates the record of
  // the callsign logged in.
  run_as_task([] { seed_user("DL2XYZ", [](user_t& u) { std::snprintf(u.name, sizeof u.name, "Eva"); }); });
  // A callsign in place of an option asks for the display of that user. The missing password
  // length shows that a stranger gets a shorter view than the owner.
  std::string o = alter("DL1ABC", "DL2XYZ");
  EXPECT_TRUE(has(o, "T95 DL2XYZ")) << o;
  EXPECT_FALSE(has(o, "Passwordlen")) << o;
  o = as("DL1ABC", {}, [] {
    char a[] = "NAME Mallory";
    // The session belongs to DL1ABC, the third argument names DL2XYZ. The rights follow the
    // session, so the change is refused.
    mbalter(nullptr, a, "DL2XYZ");
  });
  EXPECT_TRUE(has(o, "Sysop only.")) << o;
  run_as_task([&] { EXPECT_STREQ(load("DL2XYZ").name, "Eva"); });

  o = as("DL1SYS", {1}, [] {
    // All lines run in one sysop session on the same record. PACLEN 30 lies below the permitted 40
    // and only produces the message about the range; the following 100 is what the record must
    // hold at the end.
    for (std::string line : {"NAME eva maria", "STATUS 8", "READLOCK 2", "QUOTA 100", "FHOLD 1",
                             "NOPURGE 1", "PACLEN 30", "PACLEN 100"}) {
      char a[64];
      std::snprintf(a, sizeof a, "%s", line.c_str());
      mbalter(nullptr, a, "DL2XYZ");
    }
  });
  EXPECT_TRUE(has(o, "T151 DL2XYZ 8")) << o;
  EXPECT_TRUE(has(o, "T152 100")) << o;
  EXPECT_TRUE(has(o, "Valid range for Paclen is 40-255. Disable with 0")) << o;
  run_as_task([&] {
    user_t u = load("DL2XYZ");
    // Only the first letter of the whole name is raised, not that of each word.
    EXPECT_STREQ(u.name, "Eva maria");
    EXPECT_EQ(+u.status, 8);
    EXPECT_EQ(+u.readlock, 2);
    // The quota was given as 100 and is kept in bytes: 100 * 1024 = 102400.
    EXPECT_EQ(+u.quotabytes, 102400u);
    EXPECT_EQ(+u.fhold, 1);
    EXPECT_EQ(+u.nopurge, 1);
    EXPECT_EQ(+u.paclen, 100);
    // the sysop's own record stays his
    EXPECT_STREQ(load("DL1SYS").call, "DL1SYS");
  });
  o = as("DL1SYS", {1}, [] {
    // DELETE comes as the option, with an empty line behind it. The second call shows that sysop
    // rights do not reach as far as the record of the callsign logged in.
    char a[] = "";
    mbalter("DELETE", a, "DL2XYZ");
    char b[] = "";
    mbalter("DELETE", b, "DL1SYS");
  });
  EXPECT_TRUE(has(o, "DL2XYZ deleted.")) << o;
  EXPECT_TRUE(has(o, "Sysop only.")) << o;   // not his own
  run_as_task([&] {
    user_t u{};
    // With 0 as last argument loaduser does not create a missing record; a 1 here would bring the
    // deleted user back and hide a failure.
    EXPECT_EQ(loaduser("DL2XYZ", &u, 0), 0);
    EXPECT_EQ(loaduser("DL1SYS", &u, 0), 1);
  });
}

// DEFAULT needs a proved password and then a confirmation. The three sessions go through the
// refusal, the answer no and the answer yes on the same seeded record; the order matters, because
// the last one destroys what the others check.
TEST_F(Settings, DefaultAfterTheQuestion) {
  run_as_task([] {
    seed_user("DL1ABC", [](user_t& u) {
      u.lines = 30;
      u.status = 1;
      std::snprintf(u.name, sizeof u.name, "Hans");
    });
  });
  std::string o = alter("DL1ABC", "DEFAULT");
  EXPECT_TRUE(has(o, "Sysop only.")) << o;
  o = as("DL1ABC", {0, 1}, [] {
    char a[] = "DEFAULT";
    mbalter(nullptr, a, "DL1ABC");
  }, {"n"});
  EXPECT_TRUE(has(o, "T143 (Y/N)?")) << o;
  run_as_task([&] { EXPECT_EQ(+load("DL1ABC").lines, 30); });
  o = as("DL1ABC", {0, 1}, [] {
    char a[] = "DEFAULT";
    mbalter(nullptr, a, "DL1ABC");
  }, {"y"});
  EXPECT_TRUE(has(o, "T144")) << o;
  run_as_task([&] {
    user_t u = load("DL1ABC");
    EXPECT_EQ(+u.lines, 0);
    // The status goes back to 0 too, although a user could not have set it himself, and the prompt
    // returns to the mailbox's default instead of becoming empty.
    EXPECT_EQ(+u.status, 0);
    EXPECT_FALSE(u.name[0]);
    EXPECT_STREQ(u.prompt, "=>");
  });
}

// The same record is shown to its owner, to another user and to the sysop. Passwords appear as
// their length only: topsecret gives 9 and tty123 gives 6.
TEST_F(Settings, UserDisplay) {
  run_as_task([] {
    seed_user("DL1ABC", [](user_t& u) {
      std::snprintf(u.name, sizeof u.name, "Hans");
      std::snprintf(u.mybbs, sizeof u.mybbs, "DB0ABC.#BAY.DEU.EU");
      std::snprintf(u.password, sizeof u.password, "topsecret");
      std::snprintf(u.ttypw, sizeof u.ttypw, "tty123");
      std::snprintf(u.via, sizeof u.via, "DB0DIG");
      u.lastlogin = u.newmark = 1700000000;
      u.logins = 7;
    });
  });
  std::string own = alter("DL1ABC", "");
  EXPECT_TRUE(has(own, "T95 DL1ABC")) << own;
  // The seeding sets the address but not mybbsok, and the address is expected behind a question
  // mark.
  EXPECT_TRUE(has(own, "T96 ?DB0ABC.#BAY.DEU.EU")) << own;
  EXPECT_TRUE(has(own, "Passwordlen...(A PW).9")) << own;
  EXPECT_TRUE(has(own, "TTYPWlen..(A TTY).6")) << own;
  EXPECT_TRUE(has(own, "Login-pwtype..(A LO).Korven")) << own;
  EXPECT_TRUE(has(own, "T116")) << own;
  EXPECT_TRUE(has(own, "  via DB0DIG\n")) << own;
  EXPECT_FALSE(has(own, "T94")) << own;
  EXPECT_FALSE(has(own, "topsecret") || has(own, "tty123")) << own;
  std::string other = alter("DL2XYZ", "DL1ABC");
  EXPECT_TRUE(has(other, "T100 Hans")) << other;
  EXPECT_FALSE(has(other, "Passwordlen")) << other;
  std::string sysop = as("DL1SYS", {1}, [] { showuser("DL1ABC", 0); });
  EXPECT_TRUE(has(sysop, "New callsign..(A NE).none")) << sysop;
  EXPECT_TRUE(has(sysop, "T113 Hans")) << sysop;
  EXPECT_TRUE(has(as("DL1SYS", {1}, [] { showuser("DL9ZZZ", 1); }), "T118 DL9ZZZ"));
  // The expected text stops one letter short of the ten that were passed, and as the check looks
  // for a part of the output it holds for a cut and for a complete word.
  EXPECT_TRUE(has(as("DL1SYS", {1}, [] { showuser("not-a-call", 1); }), "T118 not-a-cal"));
}

// The home mailbox: ALTER MYBBS with its checks and the BID for the white
// pages, and the rules by which a notice replaces what is stored.
TEST_F(Settings, HomeMailboxCommand) {
  std::vector<wpentry> announced;
  // The hook's lambda captures nothing, so it can reach the local vector only through a static
  // pointer. The pointer is stale once the test returns, which is why the hook is removed at the
  // end.
  static std::vector<wpentry>* sink;
  sink = &announced;
  user_hooks.put_mybbs_lines = [](const wpentry& e) { sink->push_back(e); };
  // Stands in for the completion of addresses and writes into the caller's array, which must have
  // room for the 18 characters of the long form and the terminator.
  user_hooks.expand_hadr = [](char* address, int) {
    if (!strcmp(address, "DB0ABC")) strcpy(address, "DB0ABC.#BAY.DEU.EU");
  };
  run_as_task([] { seed_user("DL1ABC", [](user_t& u) { std::snprintf(u.name, sizeof u.name, "Hans"); u.nameset = 1; }); });
  // The SSID -8 is dropped before the address is completed, otherwise the comparison in the hook
  // above would not match.
  std::string o = alter("DL1ABC", "MYBBS db0abc-8");
  EXPECT_TRUE(has(o, "T92 DB0ABC.#BAY.DEU.EU")) << o;
  EXPECT_TRUE(has(o, "T93")) << o;
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_STREQ(announced[0].call, "DL1ABC");
  EXPECT_STREQ(announced[0].mybbs, "DB0ABC.#BAY.DEU.EU");
  EXPECT_EQ(std::strlen(announced[0].bid), bid_length);
  EXPECT_STREQ(announced[0].setby, "DL1ABC");
  EXPECT_STREQ(announced[0].name, "Hans");
  EXPECT_EQ(announced[0].hops, 1);
  run_as_task([&] {
    user_t u = load("DL1ABC");
    EXPECT_STREQ(u.mybbs, "DB0ABC.#BAY.DEU.EU");
    EXPECT_EQ(+u.mybbsok, 1);
  });
  // Refused are a user's callsign, an address that begins with its region, one that is too long
  // and one followed by a further word.
  for (const char* bad : {"MYBBS dl1abc", "MYBBS #bay", "F " "DB0ABC.#BAY.DEU.EU.XXXXXXXXXXXXXXXXXXXXXXXXX",
                          "MYBBS db0xyz soon"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(has(alter("DL1ABC", bad), "T124")) << out();
  }
  // Without an argument the command only reports: T122 with the stored address, or T123 for a user
  // who has none.
  EXPECT_TRUE(has(alter("DL1ABC", "MYBBS"), "T122 DB0ABC.#BAY.DEU.EU"));
  EXPECT_TRUE(has(alter("DL2XYZ", "F"), "T123"));
  // option L: no check, no BID, no white pages
  o = alter("DL1ABC", "MYBBS -L db0xyz");
  EXPECT_FALSE(has(o, "T93")) << o;
  EXPECT_EQ(announced.size(), 1u);
  run_as_task([&] { EXPECT_STREQ(load("DL1ABC").mybbs, "DB0XYZ"); });
  user_hooks.put_mybbs_lines = nullptr;
  user_hooks.expand_hadr = nullptr;
}

// A notice from elsewhere must not undo what the user set himself, unless it is newer, and even
// then there are exceptions. Each row states the stored setting, the notice and whether it wins.
// Taking the time once keeps all ages relative to the same moment.
TEST_F(Settings, HomeMailboxNoticeRules) {
  std::time_t now = nowutc();
  struct row {
    const char* name;
    const char* stored;
    // Goes into mybbsok: 1 for a setting made by the user, 0 for a learned one. The first two rows
    // differ in nothing else, and only the learned address gives way to the older notice.
    int ok;
    long age;          // of the stored setting
    const char* address;
    long notice_age;   // of the notice, -1 none
    int replaced;
  } rows[] = {
      {"", "DB0ABC", 1, 100, "DB0XYZ", 200, 0},        // older than the user's own
      {"", "DB0ABC", 0, 100, "DB0XYZ", 200, 1},        // a learned one is replaced
      {"", "DB0ABC", 1, 3 * 86400, "DB0ABC.#BAY", 60, 0},   // same box within 7 days
      {"", "DB0ABC", 1, 8 * 86400, "DB0ABC.#BAY", 60, 1},
      {"", "DB0ABC", 1, 100, "DB0XYZ", -1, 1},         // no time: always
      {"Hans", "DB0TST", 1, 8 * 86400, "DB0XYZ", 60, 0},   // home was here, user named
      {"Al", "DB0TST", 1, 8 * 86400, "DB0XYZ", 60, 1},
  };
  // Ages are subtracted from now: a stored age of 100 and a notice age of 200 make the notice the
  // older one. In the last two rows only the name differs; with Hans the home DB0TST is kept, with
  // Al it is replaced.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.stored) + " -> " + r.address);
    int result = 0;
    run_as_task([&] {
      // Every field the decision depends on is written again, since all rows use the same record.
      // The forwarding path is filled so that finding it empty after a replacement really proves a
      // change.
      seed_user("DL1ABC", [&](user_t& u) {
        std::snprintf(u.name, sizeof u.name, "%s", r.name);
        std::snprintf(u.mybbs, sizeof u.mybbs, "%s", r.stored);
        u.mybbsok = static_cast<uint8_t>(r.ok);
        u.mybbstime = static_cast<uint32_t>(now - r.age);
        std::snprintf(u.ufwd, sizeof u.ufwd, "DB0TST DL1ABC");
      });
      std::snprintf(m.boxheader, sizeof m.boxheader, "Varnuma");   // genmail only traces
      // A notice age of -1 is passed as time 0, meaning no time known, and such a notice replaces
      // the setting.
      result = set_mybbs("dl1abc", r.address, r.notice_age < 0 ? 0 : now - r.notice_age,
                         "123456DB0XYZ", "DL9WP", 2, "Eva");
    });
    EXPECT_EQ(result, r.replaced);
    run_as_task([&] {
      user_t u = load("DL1ABC");
      EXPECT_STREQ(u.mybbs, r.replaced ? r.address : r.stored);
      if (r.replaced) {
        EXPECT_EQ(+u.ufwd[0], 0);   // user forwarding goes passive elsewhere
      }
    });
    // Both sides are truth values: the trace of the attempted mail must appear for the rows whose
    // home was DB0TST and must be absent for the others. It is expected even in the row where the
    // setting is kept.
    EXPECT_EQ(has(traces(), "ignored - boxheader"), !strcmp(r.stored, "DB0TST"));
    // The trace files are removed so that the next row does not find the message of this one.
    std::remove("trace/syslog_r.vrn");
    std::remove("trace/syslog.vrn");
  }
  int bad = 0;
  run_as_task([&] {
    // Each invalid notice returns -1, one for its callsign and one for an address without a
    // mailbox in front. The sum of -2 checks both at once, and the traces below tell them apart.
    bad = set_mybbs("nocall", "DB0ABC", 0, "", "X", 0, nullptr) +
          set_mybbs("DL1ABC", "#BAY.DEU", 0, "", "X", 0, nullptr);
  });
  EXPECT_EQ(bad, -2);
  EXPECT_TRUE(has(traces(), "set_mybbs: call nocall"));
  EXPECT_TRUE(has(traces(), "set_mybbs: hadr DL1ABC@#BAY.DEU"));
}

// A callsign change may lead on to further ones, and the lookup returns the last of the chain. No
// change at all and a loop both count as not found; only the loop leaves a trace. In the last row
// the circle runs between DL1BBB and DL1CCC without returning to the start, so comparing with the
// first callsign alone would not end the search.
TEST_F(Settings, NewCallChains) {
  struct row {
    std::vector<std::pair<const char*, const char*>> links;
    int found;
    const char* last;
    bool loop;
  } rows[] = {
      {{{"DL1AAA", "DL1BBB"}, {"DL1BBB", "DL1CCC"}}, 1, "DL1CCC", false},
      {{{"DL1AAA", "DL1BBB"}}, 1, "DL1BBB", false},
      {{}, 0, "", false},
      {{{"DL1AAA", "DL1BBB"}, {"DL1BBB", "DL1AAA"}}, 0, "", true},
      {{{"DL1AAA", "DL1BBB"}, {"DL1BBB", "DL1CCC"}, {"DL1CCC", "DL1BBB"}}, 0, "", true},
  };
  for (const auto& r : rows) {
    std::remove("trace/syslog.vrn");
    // Room for a callsign of six characters and its terminator. It is examined only after a
    // successful lookup.
    char result[7] = "";
    int found = 0;
    run_as_task([&] {
      // The three records outlive a row, so all old links are cleared before the new ones are set;
      // a leftover link would lengthen the next chain or close it to a loop.
      for (const char* c : {"DL1AAA", "DL1BBB", "DL1CCC"})
        seed_user(c, [](user_t& u) { u.newcall[0] = 0; });
      for (auto& l : r.links)
        seed_user(l.first, [&](user_t& u) { std::snprintf(u.newcall, sizeof u.newcall, "%s", l.second); });
      found = get_newcall("dl1aaa", result);
    });
    EXPECT_EQ(found, r.found);
    if (found) {
      EXPECT_STREQ(result, r.last);
    }
    EXPECT_EQ(has(traces(), "get_newcall: loop DL1AAA"), r.loop);
  }
}

// The body runs in one session task and changes that session as it goes: the sysop mark and the
// send mode stay set for the lines after them, so the order of the checks matters.
TEST_F(Settings, LookupsOnAnyUser) {
  run_as_task([] {
    seed_user("DL1ABC", [](user_t& u) {
      std::snprintf(u.name, sizeof u.name, "Hans");
      u.fdelay = 5;
      u.fhold = 1;
    });
    current_session->sendmode = 0;
    // The delay is stored in minutes and returned in seconds, with 1 added for the hold mark: 5 *
    // 60 + 1 = 301. For a sysop the delay falls away and only the 1 remains; with sendmode 1
    // nothing is left.
    EXPECT_EQ(get_fdelay("dl1abc"), 5 * 60 + 1);
    current_session->sysop = 1;
    EXPECT_EQ(get_fdelay("DL1ABC"), 1);
    current_session->sendmode = 1;
    EXPECT_EQ(get_fdelay("DL1ABC"), 0);
    EXPECT_EQ(get_fdelay("!!"), 0);
    inc_mailsto("DL1ABC");
    inc_mailsto("DL1ABC");
    inc_mailsfrom("DL1ABC");
    user_t u = load("DL1ABC");
    EXPECT_EQ(+u.mailsto, 2u);
    EXPECT_EQ(+u.mailsfrom, 1u);

    // routing's home-mailbox lookup
    char at[40] = "";
    // The array is both input and output. Empty, it asks for the stored mailbox; filled, it offers
    // an address, and the last argument decides whether that is kept: 0 stores nothing, 1 fills an
    // empty entry, 2 also replaces a learned one.
    EXPECT_EQ(mybbs_lookup("DL2XYZ", at, sizeof at, 0), 0);
    std::snprintf(at, sizeof at, "DB0ABC.#BAY");
    mybbs_lookup("DL2XYZ", at, sizeof at, 0);
    EXPECT_STREQ(load("DL2XYZ").mybbs, "");
    mybbs_lookup("DL2XYZ", at, sizeof at, 1);
    EXPECT_STREQ(load("DL2XYZ").mybbs, "DB0ABC.#BAY");
    // An address taken over this way is marked as learned, so a later one may replace it.
    EXPECT_EQ(+load("DL2XYZ").mybbsok, 0);
    std::snprintf(at, sizeof at, "DB0XYZ");
    mybbs_lookup("DL2XYZ", at, sizeof at, 1);   // known: mode 1 keeps it
    EXPECT_STREQ(load("DL2XYZ").mybbs, "DB0ABC.#BAY");
    mybbs_lookup("DL2XYZ", at, sizeof at, 2);   // learned: mode 2 replaces it
    EXPECT_STREQ(load("DL2XYZ").mybbs, "DB0XYZ");
    // Emptied first, so that the address found afterwards can only come from the record.
    at[0] = 0;
    EXPECT_EQ(mybbs_lookup("DL2XYZ", at, sizeof at, 0), 1);
    EXPECT_STREQ(at, "DB0XYZ");

    // the sender's name from a forwarded mail: stored, also for a sender
    // not known yet; a name the user set himself stays
    set_sender_name("dl3new", "Otto");
    EXPECT_STREQ(load("DL3NEW").name, "Otto");
    EXPECT_EQ(+load("DL3NEW").nameset, 0);
    // The first name was stored without the nameset mark, so the next mail may overwrite it.
    set_sender_name("DL3NEW", "Karl");
    EXPECT_STREQ(load("DL3NEW").name, "Karl");
    seed_user("DL1ABC", [](user_t& v) { v.nameset = 1; });
    set_sender_name("DL1ABC", "Fritz");
    EXPECT_STREQ(load("DL1ABC").name, "Hans");
  }, tf_session);
}
