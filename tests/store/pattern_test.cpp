// Pattern matcher: matching by table (plain, anchors, classes, closures,
// escapes, quotes, case), refused patterns, the compiled layout and its print,
// hostile patterns on 10 kB texts, and the file search with its option letters.
#include "store/pattern.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <string>
#include "kernel/task.h"
#include "support/temp_dir.h"
#include "support/run_tasks.h"

namespace {

constexpr uint32_t exact = 0;
constexpr uint32_t icase = po_ignorecase;

int compile_match(const char* pattern, uint32_t options, const std::string& text) {
  pattern_t p;
  pattern_init(p);
  p.options = options;
  return pattern_compile_match(p, pattern, text.c_str());
}

struct match_case {
  const char* pattern;
  uint32_t options;
  const char* text;
  int expected;
};

const match_case match_cases[] = {
    // letters and digits only: a substring search; "^" ties it to the start
    {"DL1ABC", icase, "de DL1ABC via", 1},
    {"DL1ABC", icase, "DL1AB", 0},
    {"^DL1ABC", icase, "DL1ABC-2", 1},
    {"^DL1ABC", icase, "XDL1ABC", 0},
    {"", icase, "", 1},
    // case: with I a lower-case pattern finds upper case and the reverse
    {"dl1abc", icase, "DL1ABC", 1},
    {"DL1ABC", icase, "dl1abc", 1},
    {"dl1abc", exact, "DL1ABC", 0},
    {"dl1abc", exact, "xdl1abc", 1},
    {"[a-c]x", icase, "BX", 1},
    {"[_-z]", icase, "Q", 1},   // a range that does not upper-case as a whole
    {"[^a-z]", icase, "Q", 0},
    // a class of capitals, one or more, after a fixed prefix
    {"^DL[A-Z]+", exact, "DLABC", 1},
    {"^DL[A-Z]+", exact, "DL", 0},
    {"^DL[A-Z]+", exact, "DL1", 0},
    // a negated digit class before the line feed
    {"[^0-9]$", icase, "ABC\n", 1},
    {"[^0-9]$", icase, "AB1\n", 0},
    {"[^0-9]", icase, "123", 0},   // nothing before the text counts as a character
    {"ABC$", icase, "ABC", 0},
    {"^$", icase, "\n", 1},
    // any character, closures
    {"A.C", icase, "ABC", 1},
    {"A.C", icase, "A\nC", 0},
    {".", icase, "", 0},
    {"AB*C", icase, "AC", 1},
    {"AB*C", icase, "ABBBC", 1},
    {"AB+C", icase, "AC", 0},
    {"AB+C", icase, "ABBC", 1},
    {"A*", icase, "", 1},
    {"A[0-9]*Z", icase, "A12X A123Z", 1},
    {"X.*Y.*Z", icase, "X Y Y Z", 1},
    {"X.*Y.*Z", icase, "X Z Y", 0},
    // escapes and class syntax
    {"A\\.C", icase, "ABC", 0},
    {"A\\.C", icase, "A.C", 1},
    {"\\*", icase, "2*3", 1},
    {"\\^A", icase, "X^A", 1},
    {"[-A]", icase, "-", 1},
    {"[A-]", icase, "-", 1},
    {"[\\]]", icase, "]", 1},
    {"[A-C-E]", icase, "-", 1},
    {"[A-C-E]", icase, "D", 0},
    {"[\tX]", icase, "a\tb", 1},   // a tab member is no range code
    {"[\tX]", icase, "a-b", 0},
    {"[]", icase, "abc", 0},
    {"A\\", icase, "A\\", 1},   // a last "\" stands for itself
    // a pattern in double quotes ends at the closing quote
    {"\"A B\"XYZ", icase, "an a b here", 1},
    {"\"^A*", icase, "BCD", 1},
    // Q: the pattern is plain text
    {"a**", icase | po_quote, "xA**y", 1},
    {"^a", icase | po_quote, "x^a", 1},
    {"^a", icase | po_quote, "ab", 0},
};

TEST(PatternMatch, Table) {
  for (const match_case& c : match_cases)
    EXPECT_EQ(compile_match(c.pattern, c.options, c.text), c.expected)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

// A compiled pattern is reused for many texts.
TEST(PatternMatch, CompiledOnceMatchedOften) {
  pattern_t p;
  pattern_init(p);
  ASSERT_EQ(pattern_compile(p, "^[A-Z][A-Z0-9]*$"), 1);
  for (const char* text : {"DL1ABC\n", "ALL\n", "x\n"}) EXPECT_EQ(pattern_match(p, text), 1) << text;
  for (const char* text : {"1ABC\n", "DL-1\n", "\n"}) EXPECT_EQ(pattern_match(p, text), 0) << text;
}

TEST(PatternCompile, BadPatternsAreRefused) {
  const std::string too_long(199, '.');
  for (const char* bad : {"**", "A**", "A*+", "*A", "+A", "^*", "$+", "A^*", "A++", "A+*",
                          "[ABC", "[AB\\", "[A-\\", "\"*A\"", too_long.c_str()}) {
    pattern_t p;
    pattern_init(p);
    EXPECT_EQ(pattern_compile(p, bad), 0) << bad;
    EXPECT_EQ(pattern_match(p, ""), 0) << bad;   // a refused pattern matches nothing
    EXPECT_EQ(pattern_match(p, "AAA"), 0) << bad;
  }
}

TEST(PatternCompile, LongPlainTextFitsLongProgramDoesNot) {
  std::string plain(197, 'a');
  EXPECT_EQ(compile_match(plain.c_str(), icase, "x" + plain + "x"), 1);
  EXPECT_EQ(compile_match((plain + "a").c_str(), icase, plain + "a"), 0);
  std::string classes;
  for (int i = 0; i < 40; i++) classes += "[AB]";   // 40 classes of 4 bytes: fits
  EXPECT_EQ(compile_match(classes.c_str(), icase, std::string(40, 'B')), 1);
  EXPECT_EQ(compile_match((classes + "[AB]").c_str(), icase, std::string(41, 'B')), 1);
  EXPECT_EQ(compile_match((classes + classes).c_str(), icase, std::string(80, 'B')), 0);
}

TEST(PatternCompile, Layout) {
  pattern_t p;
  pattern_init(p);
  EXPECT_EQ(p.options, po_ignorecase);
  ASSERT_EQ(pattern_compile(p, "^a[b-d\t]*x"), 1);
  const unsigned char regex[] = {pk_regex, pc_ignore, pe_bol, pe_char, 'A', pe_star, pe_class, 7,
                                 pe_range, 'B', 'D', pe_range, '\t', '\t', pe_end, pe_char, 'X',
                                 pe_end};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.code), sizeof regex),
            std::string(reinterpret_cast<const char*>(regex), sizeof regex));

  ASSERT_EQ(pattern_compile(p, "\"ab+c\""), 1);   // "+" makes it a program
  const unsigned char plus[] = {pk_regex, pc_ignore, pe_char, 'A', pe_plus, pe_char, 'B', pe_end,
                                pe_char, 'C', pe_end};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.code), sizeof plus),
            std::string(reinterpret_cast<const char*>(plus), sizeof plus));

  p.options = 0;
  ASSERT_EQ(pattern_compile(p, "[^0-9]"), 1);
  const unsigned char negated[] = {pk_regex, pc_exact, pe_nclass, 4, pe_range, '0', '9', pe_end};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.code), sizeof negated),
            std::string(reinterpret_cast<const char*>(negated), sizeof negated));

  ASSERT_EQ(pattern_compile(p, "ab"), 1);
  EXPECT_EQ(p.code[0], pk_plain);
  EXPECT_EQ(p.code[1], pc_exact);
  EXPECT_STREQ(reinterpret_cast<char*>(p.code + 2), "ab");
  ASSERT_EQ(pattern_compile(p, "a\\b"), 1);   // any "\" makes a program
  EXPECT_EQ(p.code[0], pk_regex);
}

TEST(PatternCompile, PrintsTheProgramWithR) {
  pattern_t p;
  pattern_init(p);
  p.options = po_ignorecase | po_print;
  std::string out = capture([&] { ASSERT_EQ(pattern_compile(p, "^a b"), 1); });
  EXPECT_EQ(out, "RegEx: \"(10)(13)(2)(1)A(1)(32)(1)B(14)\"\n");
  out = capture([&] { ASSERT_EQ(pattern_compile(p, "ok!"), 1); });
  EXPECT_EQ(out, "RegEx: \"(11)(13)OK!\"\n");
}

// Patterns that make a backtracking matcher run for ages must finish at once
// with the right answer.
TEST(PatternMatch, HostilePatternsOnLongTexts) {
  const std::string as(10000, 'a');
  std::string stars;
  for (int i = 0; i < 30; i++) stars += "a*";
  std::string dots;
  for (int i = 0; i < 30; i++) dots += ".*";
  const struct {
    std::string pattern, text;
    int expected;
  } cases[] = {
      {stars + "b", as, 0},
      {stars + "b", as + "b", 1},
      {dots + "b", as, 0},
      {dots + "b", as + "b", 1},
      {"[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[0-9]", as, 0},
      {"a+a+a+a+a+a+a+a+a+a+$", as, 0},
      {"a+a+a+a+a+a+a+a+a+a+$", as + "\n", 1},
      {std::string(150, 'a') + "b", as, 0},   // plain, nearly found everywhere
  };
  for (const auto& c : cases)
    EXPECT_EQ(compile_match(c.pattern.c_str(), exact, c.text), c.expected) << c.pattern;
}

// ---- file search

void write_messages() {
  mkdir("msg", 0755);
  std::string text = "English\n";
  for (int i = 0; i < 190; i++)
    text += i == 172 ? "\"file %s not found\\n\"\n" : "\"text " + std::to_string(i) + "\"\n";
  write_file("msg/messages.gb", text);
}

struct PatternGrep : temp_dir_test {
  void SetUp() override {
    temp_dir_test::SetUp();
    write_messages();
    write_file("log.txt", "DL1ABC login\nDB0XYZ forward\nno-call here\r\nDL2DEF logout\n9 last");
  }
  // Output and result of a file search run in a task.
  std::string grep(const char* file, const char* pattern, uint32_t options, int& shown,
                   bool stop = false) {
    std::string out;
    run_as_task(
        [&] {
          if (stop) current_session->stop = 1;
          out = capture([&] { shown = pattern_grep(file, pattern, options); });
        },
        tf_session);
    return out;
  }
};

TEST_F(PatternGrep, OptionLetters) {
  const struct {
    const char* pattern;
    uint32_t options;
    const char* output;
    int shown;
  } cases[] = {
      {"^D[BL]", icase, "DL1ABC login\nDB0XYZ forward\nDL2DEF logout\n", 3},
      {"^dl", exact, "", 0},
      {"^D[BL]", icase | po_invert, "no-call here\n9 last\n", 2},
      {"log", icase | po_number, "1:DL1ABC login\n4:DL2DEF logout\n", 2},
      {"log", icase | po_count, "2 matching lines\n", 2},
      {"log", icase | po_count | po_nocount, "", 2},
      {"log", icase | po_nocount, "DL1ABC login\nDL2DEF logout\n", 2},
      {"[^0-9]$", icase, "DL1ABC login\nDB0XYZ forward\nno-call here\nDL2DEF logout\n9 last\n", 5},
      {"here$", icase, "no-call here\n", 1},   // CR LF lines end at the line feed
  };
  for (const auto& c : cases) {
    int shown = -1;
    EXPECT_EQ(grep("log.txt", c.pattern, c.options, shown), c.output) << c.pattern;
    EXPECT_EQ(shown, c.shown) << c.pattern;
  }
}

TEST_F(PatternGrep, MissingFileAndBadPattern) {
  int shown = -1;
  EXPECT_EQ(grep("nofile.txt", "x", icase, shown), "file nofile.txt not found\n");
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(grep("log.txt", "A**", icase, shown), "bad regular expression.\n");
  EXPECT_EQ(shown, 0);
}

TEST_F(PatternGrep, LongLinesAreCut) {
  std::string head(grep_line_max, 'x');
  write_file("long.txt", head + "TAIL\nshort TAIL\n");
  int shown = -1;
  EXPECT_EQ(grep("long.txt", "TAIL", exact, shown), "short TAIL\n");
  EXPECT_EQ(grep("long.txt", "^x", exact, shown), head + "\n");
}

TEST_F(PatternGrep, StopsWhenTheUserAborts) {
  std::string lines;
  for (int i = 0; i < 200; i++) lines += "line\n";
  write_file("many.txt", lines);
  int shown = -1;
  grep("many.txt", "line", icase | po_count, shown);
  EXPECT_EQ(shown, 200);
  grep("many.txt", "line", icase | po_count, shown, true);
  EXPECT_EQ(shown, 50);
}

}  // namespace
