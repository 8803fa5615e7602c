// Tests of the help system: subjects and sub-topics, the subject list, aliases
// with their title prefix, the stop of cyclic aliases, the index rebuilt after
// the help file changed, the language fallback and a damaged index.
#include "config/help.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include "config/messages.h"
#include "config_fixture.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"

namespace {

// The tests put help and message files into the home directory, send requests through dohelp and
// compare the complete output, frame included. dohelp finds subjects by way of an index file,
// msg/helpidx.gb, which is built when missing or out of date. The order of the entries in this
// text matters: an abbreviation takes the first name that fits, and the subject list follows the
// file. Its nine headings are also the count that the index trace is searched for.
const char* const help_text =
    "\\\\HELP\n"
    "Help on help.\n"
    "\\\\ALTER\n"
    "Alter in general.\n"
    "\\\\ALTER.NAME\n"
    "Alter your name.\n"
    "\\\\ALTER.PW\n"
    "Alter your password.\n"
    "second line\n"
    "\\\\READ\r\n"
    "Read a mail.\r\n"
    "\\\\R=READ\n"
    "\\\\AP=ALTER.PW\n"
    "\\\\X=Y\n"
    "\\\\Y=X\n";

class Help : public ConfigHome {
 protected:
  // The files must be in place before msg_dealloc(1), because the language table is built anew
  // from them. The four texts given are those whose wording the tests compare.
  void SetUp() override {
    ConfigHome::SetUp();
    m = mailbox_params{};
    m.tracelevel = 0;
    write_file("msg/messages.gb",
               messages_file("English", 190,
                             {{112, "no help\\n"},
                              {156, "*** output stopped\\n"},
                              {157, "Subjects:\\n"},
                              {158, "No help: %s.%s\\n"}}));
    write_file("msg/help.gb", help_text);
    msg_dealloc(1);
  }

  // dohelp gets a writable copy, cut at 79 characters, and output is emptied first so that the
  // result holds this request alone.
  std::string help(const char* argument) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%s", argument);
    output.clear();
    dohelp(buffer);
    return output;
  }

  // The colon lines are as wide as the title line, which adds three characters on either side:
  // READ gives 4 + 6 = 10 colons.
  static std::string subject(const std::string& title, const std::string& text) {
    std::string colons(title.size() + 6, ':');
    return colons + "\n:: " + title + " ::\n" + colons + "\n" + text;
  }
};

TEST_F(Help, SubjectsAndSubTopics) {
  // A blank and a dot both separate the sub-topic, and either part may be abbreviated. An unknown
  // subject without a sub-topic leaves the second %s empty, hence "NOTHING.". The CR line ends of
  // READ must not reach the output.
  struct {
    const char* argument;
    std::string shown;
  } cases[] = {
      {"", subject("HELP", "Help on help.\n")},
      {"alter", subject("ALTER", "Alter in general.\n")},
      {"ALTER PW", subject("ALTER PW", "Alter your password.\nsecond line\n")},
      {"alter.p", subject("ALTER PW", "Alter your password.\nsecond line\n")},
      {"ALTER N", subject("ALTER NAME", "Alter your name.\n")},
      {"REA", subject("READ", "Read a mail.\n")},
      {"R", subject("READ", "Read a mail.\n")},   // READ comes first in the file
      {"AP", subject("AP -> ALTER PW", "Alter your password.\nsecond line\n")},
      {"ALTER XX", "No help: ALTER.XX\n"},
      {"NOTHING", "No help: NOTHING.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(help(c.argument), c.shown) << c.argument;
}

TEST_F(Help, AliasShowsItsTargetWithTitlePrefix) {
  // With the alias ahead of READ, the same request R now meets the alias first and the title shows
  // the link.
  write_file("msg/help.gb", "\\\\R=READ\n\\\\READ\nRead a mail.\n");
  EXPECT_EQ(help("R"), subject("R -> READ", "Read a mail.\n"));
}

TEST_F(Help, LongAliasChainGivesATitleThatFitsALine) {
  // Ten links have to be followed without being taken for a cycle. The full title would have 184
  // characters; it is cut to 72, which ends just after the fourth arrow, and the frame makes that
  // 78.
  std::string file;
  for (int i = 0; i < 9; i++)
    file += "\\\\LONGALIASNAME" + std::to_string(i) + "=LONGALIASNAME" + std::to_string(i + 1) + "\n";
  file += "\\\\LONGALIASNAME9=READ\n\\\\READ\nRead a mail.\n";
  write_file("msg/help.gb", file);
  std::string title = "LONGALIASNAME0 -> LONGALIASNAME1 -> LONGALIASNAME2 -> LONGALIASNAME3 -> LONGAL";
  EXPECT_EQ(help("LONGALIASNAME0"), subject(title.substr(0, 72), "Read a mail.\n"));
}

TEST_F(Help, CyclicAliasesStop) {
  EXPECT_EQ(help("X"), "");
  EXPECT_NE(traces().find("help: cyclic link"), std::string::npos) << traces();
}

TEST_F(Help, SubjectList) {
  // Four cells of 20 characters make a row. The closing newline comes on top, so a list of exactly
  // four names ends with a blank line.
  auto list = [](std::initializer_list<const char*> names) {
    std::string s = "Subjects:\n";
    int column = 0;
    for (const char* n : names) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%-19s%s", n, ++column % 4 ? " " : "\n");
      s += cell;
    }
    return s + "\n";
  };
  std::string all = list({"HELP", "ALTER", "ALTER.NAME", "ALTER.PW", "READ", "R", "AP", "X", "Y"});
  EXPECT_EQ(help("I"), all);
  EXPECT_EQ(help("IN"), all);
  EXPECT_EQ(help("INDEX"), all);
  EXPECT_EQ(help("INDEX A"), list({"ALTER", "ALTER.NAME", "ALTER.PW", "AP"}));
}

TEST_F(Help, AllShowsEverySubject) {
  // Aliases are left out, otherwise READ and ALTER PW would appear twice.
  std::string all = help("ALL");
  EXPECT_EQ(all, subject("HELP", "Help on help.\n") + subject("ALTER", "Alter in general.\n") +
                     subject("ALTER NAME", "Alter your name.\n") +
                     subject("ALTER PW", "Alter your password.\nsecond line\n") +
                     subject("READ", "Read a mail.\n"));
}

TEST_F(Help, AllStoppedByTheUserSaysSoOnce) {
  // The stop takes effect between subjects: HELP is still shown whole. The value 2 marks that the
  // notice has been given.
  session_t s{};
  speak(s, "GB");
  s.stop = 1;   // Enter pressed during the output
  current_session = &s;
  EXPECT_EQ(help("ALL"), subject("HELP", "Help on help.\n") + "*** output stopped\n");
  EXPECT_EQ(s.stop, 2);
  current_session = nullptr;
}

TEST_F(Help, IndexIsRebuiltWhenTheHelpFileChanges) {
  auto builds = [] {
    std::string t = read_file("trace/syslog_r.vrn");   // every level, each line once
    int n = 0;
    for (std::size_t p = t.find("helpindex: 9 subjects in msg/help.gb"); p != std::string::npos;
         p = t.find("helpindex: 9 subjects", p + 1))
      n++;
    return n;
  };
  help("READ");
  EXPECT_EQ(builds(), 1) << traces();
  std::string index = read_file("msg/helpidx.gb");
  std::string text = help_text;
  // An index line holds a name and the byte offset of its text. The heading of HELP takes 7 bytes
  // with its newline, so its text starts at 7.
  std::string expected = "\nHELP 7\nALTER " + std::to_string(text.find("Alter in general")) + "\n";
  EXPECT_NE(index.find(expected), std::string::npos) << index;
  help("READ");   // the index is current: not rebuilt
  EXPECT_EQ(builds(), 1);

  write_file("msg/help.gb", "\\\\READ\nRead, changed.\n");
  // The new time lies before that of the first file, so any difference, not just a later date,
  // must cause a rebuild. It also makes the first index line predictable.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  utimensat(AT_FDCWD, "msg/help.gb", times, 0);
  EXPECT_EQ(help("READ"), subject("READ", "Read, changed.\n"));
  EXPECT_EQ(read_file("msg/helpidx.gb"), "1000000000\nREAD 7\n");
}

TEST_F(Help, DamagedIndexNeverCrashes) {
  help("");
  std::string index = read_file("msg/helpidx.gb");
  // The genuine time stamp is kept, otherwise the damaged index would be rebuilt and its bad lines
  // not be used.
  std::string stamp = index.substr(0, index.find('\n') + 1);
  write_file("msg/helpidx.gb",
             stamp + "garbage\nREAD 99999999\nREAD -5\nREAD\n\xff\xfe 12\nHELP 7\n");
  EXPECT_EQ(help("READ"), subject("READ", ""));   // offset beyond the file: no text
  EXPECT_EQ(help("HELP"), subject("HELP", "Help on help.\n"));
}

TEST_F(Help, LanguageFallbackAndNoHelpAtAll) {
  write_file("msg/messages.dl", messages_file("Deutsch", 190, {{112, "keine Hilfe\\n"}}));
  msg_dealloc(1);
  session_t s{};
  speak(s, "DL");
  current_session = &s;
  EXPECT_EQ(help("READ"), subject("READ", "Read a mail.\n"));   // no help.dl: GB
  // The index from the request before is still there, but without the help file it must not count
  // as help.
  std::remove("msg/help.gb");
  EXPECT_EQ(help("READ"), "keine Hilfe\n");
  EXPECT_NE(traces().find("dohelp: keine Hilfe"), std::string::npos);
  current_session = nullptr;
}

}  // namespace
