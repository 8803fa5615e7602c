// Checks of the shipped texts in dist/: every messages file against the
// translators' table msg/texts.txt (each text takes exactly the printf
// conversions its caller passes, in order and kind), every text present and
// uncut in every language, speech.vrn, the login text files of every
// language, and the help files (line length, a subject for every command and
// ALTER option, the same subjects in every language).
#include <dirent.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "config/help.h"
#include "config/messages.h"
#include "config_fixture.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"

namespace {

// Compares the shipped files in two forms: as raw bytes from dist, and as the mailbox itself
// delivers them through ms(), dohelp() and msg_callspeech() after the fixture has copied them with
// write_file(). The languages come from the names of the messages files, so a new one is covered
// as soon as its file exists. The message check joins three lists by text number: the table, the
// raw texts and the loaded texts. speak() has to come before ms() or dohelp(), because neither is
// given a session and the language is chosen through current_session.
const std::string dist = VARNUMA_SOURCE_DIR "/dist/";

// The user commands and ALTER options that the help must cover, in the
// order of their keyword tables.
const char* const commands[] = {
    "ALTER", "DIR", "LIST", "SEND", "SA", "SB", "SP", "READ", "TALK", "WRITE", "WALL",
    "ERASE", "FORWARD", "TRANSFER", "REPLY", "HELP", "?", "HEADER", "KOPF", "CHECK", "CD",
    "QUIT", "QT", "BYE", "MSG", "MYBBS", "NEXT", "NH", "USERS", "TIME", "DATE", "AKTUELL",
    "PATH", "CONVERS", "CHAT", "UNERASE", "SETLIFETIME", "LT", "STATUS", "LOG", "INFO",
    "VERSION", "BIDLIST", "PS", "SEMAPHORES", "MEM", "PW", "SYSOP", "PRIV", "WHOAMI", "QUOTA",
    "PURGE", "PARAMETER", "FIND", "BIN-TX", "BIN-RX", "#OK#", "<GP>:", "CRONTAB", "CONVAT",
    "REJECT", "CONVERT", "NAME", "EXIT", "F>", "FINGER", "SLOG", "ERLOG", "UNKNOWN", "SLEEP",
    "SF", "MAN", "COMMENT", "FOLLOWUP", "LOGOUT", "PWLOG", "CP", "SFHOLD", "MD2", "MD5", "RLOG",
    "VUVUDIVI", "FS", "FILESERVER", "CHECKCOUNT", "RUNUTILS", "TELL", "PING", "UNREAD",
    "IMPDEL", "CMDLIST",
};
// Looked up with "ALTER " in front, so a name that is also a command, such as FORWARD or STATUS,
// needs a help subject of its own for the option.
const char* const alter_options[] = {
    "COMMAND", "SPEECH", "FORWARD", "HELPLEVEL", "LINES", "DEFAULT", "NAME", "PROMPT",
    "REJECT", "TTYPW", "PW", "LF", "UMLAUT", "IDIR", "UDIR", "ILIST", "ULIST", "IREAD",
    "UREAD", "CHECK", "PS", "STATUS", "QUOTA", "NOPURGE", "PWLINE", "READLOCK", "ECHO",
    "MYBBS", "DELETE", "FDELAY", "FHOLD", "RLIMIT", "UFWD", "BINMODE", "PACLEN",
    "LOGINPWTYPE", "SFPWTYPE", "NEWCALL", "DIRFORMAT",
};
// Base names only; the language code is appended, as in msg/ctext.gb.
const char* const text_files[] = {"ctext", "cnew", "cein",    "pwonly", "qtext",
                                  "cstat4", "nousr", "aktuell", "info"};

// A file that cannot be opened gives an empty string, not an error, so callers have to test for
// empty text to notice a missing file. Binary mode keeps the bytes as they are shipped.
std::string read_dist(const std::string& name) {
  std::ifstream in(dist + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none. A
// carriage return stays in its line and counts towards its length.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The language codes of the messages files in dist/msg, in lower case.
std::vector<std::string> shipped_languages() {
  std::vector<std::string> codes;
  // If the directory cannot be opened the list stays empty and loops over the languages check
  // nothing; EnglishAndGermanAreShipped is the test that fails then.
  if (DIR* d = opendir((dist + "msg").c_str())) {
    while (dirent* e = readdir(d))
      if (!std::strncmp(e->d_name, "messages.", 9)) codes.emplace_back(e->d_name + 9);
    closedir(d);
  }
  // readdir() returns entries in no defined order; sorting gives every run the same order of
  // languages.
  std::sort(codes.begin(), codes.end());
  return codes;
}

// The printf conversions of a text as kinds ("s", "d", "u", "ld", ...; %i
// counts as %d). False with a reason for a conversion that a caller cannot
// satisfy safely: "*" width or precision, %n, floating point, a lone "%".
bool conversions(const std::string& text, std::vector<std::string>& kinds, std::string& error) {
  // Kinds found before a bad conversion stay in the list, so it is meaningful only when the result
  // is true.
  kinds.clear();
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    std::size_t start = i++;
    // The loop's own i++ then steps over the second percent sign, so "100%% sure" yields no kind.
    if (i < text.size() && text[i] == '%') continue;
    while (i < text.size() && std::strchr("-+ #0", text[i])) i++;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                               text[i] == '.'))
      i++;
    std::string length;
    while (i < text.size() && std::strchr("hlLqjzt", text[i])) length += text[i++];
    // Whatever the flag, width and length loops did not consume must be a known conversion letter.
    // In "%*d" they stop at the "*", which is not one, so the text is refused. With a "%" at the
    // very end i equals the size, and substr() cuts the quoted piece to what is there.
    if (i >= text.size() || !std::strchr("diouxXcs", text[i])) {
      error = "unusable conversion \"" + text.substr(start, i + 1 - start) + "\"";
      return false;
    }
    // Flags, width and precision are dropped because they do not change the argument type:
    // "%-20s|%5.2d|%ld|%i" becomes s, d, ld, d.
    kinds.push_back(length + (text[i] == 'i' ? 'd' : text[i]));
  }
  return true;
}

// Uses the notation of texts.txt, so s and d give "%s %d" and an empty list gives "-". Comparing
// these strings makes a failure readable.
std::string joined(const std::vector<std::string>& kinds) {
  std::string s;
  for (const std::string& k : kinds) s += (s.empty() ? "%" : " %") + k;
  return s.empty() ? "-" : s;
}

// texts.txt: every line that begins with a digit is "<number> <conversions>".
struct table_entry {
  // Tells a text listed with "-" from one not listed at all; kinds is empty in both cases.
  bool present = false;
  std::vector<std::string> kinds;
};

std::vector<table_entry> read_table() {
  std::vector<table_entry> table(msg_text_count);
  for (const std::string& line : lines_of(read_dist("msg/texts.txt"))) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::istringstream words(line);
    int number = -1;
    words >> number;
    EXPECT_TRUE(number >= 0 && number < msg_text_count) << line;
    // EXPECT_TRUE does not leave the function, so the range is tested again before the number is
    // used as an index.
    if (number < 0 || number >= msg_text_count) continue;
    table_entry& entry = table[number];
    EXPECT_FALSE(entry.present) << "text " << number << " listed twice";
    entry.present = true;
    for (std::string word; words >> word;) {
      if (word == "-") continue;
      std::vector<std::string> one;
      std::string error;
      // Each word must hold exactly one conversion: a stray word without a percent sign gives none
      // and "%s%d" gives two, and both are reported.
      EXPECT_TRUE(conversions(word, one, error) && one.size() == 1)
          << "texts.txt, text " << number << ": " << word << " " << error;
      entry.kinds.insert(entry.kinds.end(), one.begin(), one.end());
    }
  }
  return table;
}

// The texts of a messages file as written, without the 79-character cut of
// the loader: escapes resolved, up to the closing quote.
std::vector<std::string> raw_texts(const std::string& file, std::vector<std::string>& problems) {
  // The position in this list is the text number, so it must grow by one for each line that opens
  // with a quote.
  std::vector<std::string> texts;
  std::vector<std::string> lines = lines_of(file);
  // Starts at 1 because the first line of the file is not a text, even if it begins with a quote.
  for (std::size_t n = 1; n < lines.size(); n++) {
    const std::string& line = lines[n];
    if (line.empty() || line[0] != '"') continue;
    std::string text;
    std::size_t i = 1;
    for (; i < line.size() && line[i] != '"'; i++) {
      char c = line[i];
      if (c == '\\' && i + 1 < line.size()) {
        // The escaped character is consumed here, so \" adds a quote without ending the text, and
        // an unknown escape stands for the character itself.
        char e = line[++i];
        c = e == 'a' ? '\a' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      }
      text += c;
    }
    if (i >= line.size())
      problems.push_back("line " + std::to_string(n + 1) + " has no closing quote");
    // A text without its closing quote is still stored; leaving it out would shift the numbers of
    // all texts after it.
    texts.push_back(text);
  }
  return texts;
}

class Texts : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    m = mailbox_params{};
    m.tracelevel = 0;
    for (const std::string& code : shipped_languages()) {
      write_file("msg/messages." + code, read_dist("msg/messages." + code));
      if (exists(dist + "msg/help." + code))
        write_file("msg/help." + code, read_dist("msg/help." + code));
    }
    write_file("speech.vrn", read_dist("speech.vrn"));
    // Called last, when the messages, help and speech files are all in place.
    msg_dealloc(1);
  }
  void TearDown() override {
    // current_session may point to the session inside this fixture, which is destroyed after the
    // test, so the pointer is cleared first.
    current_session = nullptr;
    ConfigHome::TearDown();
  }

  // Makes the current session one of a user of this language.
  void speak(const std::string& code) {
    // Starts from a blank session so that nothing carries over from the language tested before.
    session = session_t{};
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The qualified name is required: this one-argument speak() hides the one of the base class.
    // File names carry the code in lower case, the session gets it in upper case, "gb" as "GB".
    ConfigHome::speak(session, upper);
    current_session = &session;
  }

  std::string help(const char* argument) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%s", argument);
    // Output collects across calls; without clearing, a heading from an earlier topic could
    // satisfy the check for this one.
    output.clear();
    dohelp(buffer);
    return output;
  }

  session_t session{};
};

TEST_F(Texts, EnglishAndGermanAreShipped) {
  std::vector<std::string> codes = shipped_languages();
  EXPECT_NE(std::find(codes.begin(), codes.end(), "gb"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "dl"), codes.end());
}

// Every mismatch is reported and the loop goes on, so one run shows all faulty texts of all
// languages.
TEST_F(Texts, EveryTextTakesTheArgumentsOfItsCaller) {
  std::vector<table_entry> table = read_table();
  for (int n = 0; n < msg_text_count; n++) EXPECT_TRUE(table[n].present) << "text " << n;
  for (const std::string& code : shipped_languages()) {
    SCOPED_TRACE("messages." + code);
    std::vector<std::string> problems;
    std::vector<std::string> raw = raw_texts(read_dist("msg/messages." + code), problems);
    for (const std::string& p : problems) ADD_FAILURE() << p;
    EXPECT_EQ(raw.size(), static_cast<std::size_t>(msg_text_count));
    speak(code);
    for (int n = 0; n < msg_text_count; n++) {
      std::string text = ms(msg_text(n));
      EXPECT_NE(text, "_") << "text " << n << " is missing";
      // The file may hold fewer texts than expected, which the size check has already reported;
      // this keeps the index in range.
      if (static_cast<std::size_t>(n) < raw.size()) {
        EXPECT_EQ(text, raw[n]) << "text " << n << " is cut: longer than " << msg_text_max
                                << " characters or holds a control character";
      }
      std::vector<std::string> kinds;
      std::string error;
      EXPECT_TRUE(conversions(text, kinds, error)) << "text " << n << ": " << error;
      EXPECT_EQ(joined(kinds), joined(table[n].kinds)) << "text " << n << ": " << text;
      if (table[n].kinds.empty()) {
        // Stricter than conversions(): a text without arguments may not even contain the doubled
        // "%%".
        EXPECT_EQ(text.find('%'), std::string::npos) << "text " << n << " takes no arguments";
      }
    }
  }
}

TEST_F(Texts, ConversionCheckCatchesWhatWouldCrashOrPrintGarbage) {
  struct {
    const char* text;
    bool usable;
    const char* kinds;
  } cases[] = {
      {"plain", true, "-"},        {"100%% sure", true, "-"},
      {"%s has %d", true, "%s %d"}, {"%-20s|%5.2d|%ld|%i", true, "%s %d %ld %d"},
      {"%c %u %x", true, "%c %u %x"}, {"%*d", false, ""},
      {"%n", false, ""},            {"%f", false, ""},
      {"ends with %", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kinds;
    std::string error;
    EXPECT_EQ(conversions(c.text, kinds, error), c.usable) << c.text;
    // The kinds of a refused text are not compared, as the list may be partly filled.
    if (c.usable) {
      EXPECT_EQ(joined(kinds), c.kinds) << c.text;
    }
  }
}

TEST_F(Texts, SpeechTableCoversTheShippedLanguages) {
  // Read before this test makes any lookup of its own, so it covers what was traced during
  // SetUp().
  EXPECT_EQ(traces().find("not defined in speech.vrn"), std::string::npos) << traces();
  EXPECT_EQ(traces().find("corrupt format"), std::string::npos) << traces();
  // Different call prefixes may share a language: DK and OE both give DL, G and W both give GB.
  EXPECT_STREQ(msg_callspeech("DK5AB"), "DL");
  EXPECT_STREQ(msg_callspeech("OE1XYZ"), "DL");
  EXPECT_STREQ(msg_callspeech("G4ABC"), "GB");
  EXPECT_STREQ(msg_callspeech("W1AW"), "GB");
  for (const std::string& line : lines_of(read_dist("speech.vrn")))
    EXPECT_LE(line.size(), 79u) << line;
}

TEST_F(Texts, LoginTextFilesExistInEveryLanguage) {
  for (const std::string& code : shipped_languages())
    for (const char* name : text_files) {
      std::string file = "msg/" + std::string(name) + "." + code;
      std::string text = read_dist(file);
      // Fails for a missing file as well as an empty one, since read_dist() returns an empty
      // string for both.
      EXPECT_FALSE(text.empty()) << file;
      for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 79u) << file;
    }
}

TEST_F(Texts, HelpLinesFitARadioTerminal) {
  for (const std::string& code : shipped_languages()) {
    std::string file = "msg/help." + code;
    std::vector<std::string> lines = lines_of(read_dist(file));
    // Needed because a missing file has no lines and would pass the length loop below.
    EXPECT_FALSE(lines.empty()) << file;
    for (std::size_t n = 0; n < lines.size(); n++)
      EXPECT_LE(lines[n].size(), 79u) << file << " line " << n + 1;
  }
}

TEST_F(Texts, HelpHasASubjectForEveryCommandAndAlterOption) {
  for (const std::string& code : shipped_languages()) {
    SCOPED_TRACE("help." + code);
    speak(code);
    // Accepts a heading that closes after the name or goes on with an arrow. The characters
    // required right behind the name stop a longer one from matching: ":: SFHOLD ::" does not
    // count for SF.
    auto titled = [](const std::string& shown, const std::string& name) {
      return shown.find(":: " + name + " ::") != std::string::npos ||
             shown.find(":: " + name + " -> ") != std::string::npos;
    };
    for (const char* command : commands) {
      std::string shown = help(command);
      EXPECT_TRUE(titled(shown, command)) << "HELP " << command << ":\n" << shown;
      EXPECT_EQ(shown.find("cyclic"), std::string::npos);
    }
    for (const char* option : alter_options) {
      std::string topic = std::string("ALTER ") + option;
      std::string shown = help(topic.c_str());
      EXPECT_TRUE(titled(shown, topic)) << "HELP " << topic << ":\n" << shown;
    }
    EXPECT_EQ(traces().find("cyclic link"), std::string::npos) << traces();
  }
}

TEST_F(Texts, EveryLanguageHasTheSameHelpSubjects) {
  // A subject line starts with two backslashes, and the rest is its name. An alias keeps its
  // "NAME=TARGET" form, so the comparison between languages covers targets too.
  auto subjects = [](const std::string& code) {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(read_dist("msg/help." + code)))
      if (line.rfind("\\\\", 0) == 0) names.push_back(line.substr(2));
    return names;
  };
  std::vector<std::string> english = subjects("gb");
  // Holds only subjects that are not aliases, so an alias that leads to another alias fails below.
  std::set<std::string> real;
  for (const std::string& name : english)
    if (name.find('=') == std::string::npos) real.insert(name);
  // Checking the English aliases is enough, because the last loop requires the same list in every
  // language.
  for (const std::string& name : english) {
    std::size_t eq = name.find('=');
    if (eq != std::string::npos) {
      EXPECT_TRUE(real.count(name.substr(eq + 1))) << "alias to no subject: " << name;
    }
  }
  // Compares whole lists, so order and repeated subjects must agree as well as the names.
  for (const std::string& code : shipped_languages())
    EXPECT_EQ(subjects(code), english) << "help." << code;
}

}  // namespace
