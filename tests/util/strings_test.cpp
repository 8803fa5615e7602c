// String and argument helpers: bounded formatting, case-blind search, word
// readers, line splitting, numbers, keyword abbreviation, the mail range and
// the in-place edits.
#include "util/strings.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kernel/task.h"
#include "support/run_tasks.h"

TEST(Sformat, FitsOrIsCutAndEndsTheTask) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(sformat(buf, sizeof buf, "%s", "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  // outside a task the overflow is reported and the result cut
  char guarded[12];
  std::memset(guarded, 'x', sizeof guarded);
  // The full text abcdef-12345 has 12 characters, but size 8 leaves room for 7. The return value
  // is the length stored, unlike that of snprintf, which would be 12.
  EXPECT_EQ(sformat(guarded, 8, "%s-%d", "abcdef", 12345), 7);
  EXPECT_STREQ(guarded, "abcdef-");
  EXPECT_EQ(guarded[8], 'x');   // nothing written behind the buffer

  // Inside a task the overflowing call does not return, so the line after it must not run and the
  // flag stays false.
  static bool after_overflow = false;
  run_as_task([] {
    char small[4];
    sformat(small, sizeof small, "%s", "too long");
    after_overflow = true;
  });
  EXPECT_FALSE(after_overflow);
}

TEST(Stristr, IgnoresBit5) {
  const char* text = "Mail from DL1abc@DB0XYZ";
  EXPECT_EQ(stristr(text, "dl1ABC"), text + 10);
  EXPECT_EQ(stristr(text, "mail"), text);
  EXPECT_EQ(stristr(text, ""), text);
  // With bit 5 ignored a blank (0x20) looks like NUL, so the end of the text needs a check of its
  // own; without it the search would match past DB0XYZ.
  EXPECT_EQ(stristr(text, "xyz "), nullptr);   // a blank does not match the end
  EXPECT_EQ(stristr(text, "DB1"), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
}

TEST(Words, GetquotedAndGetword) {
  struct {
    const char* text;
    int max;
    const char* word;
    const char* rest;
  } quoted[] = {
      {"  DL1ABC @ DB0XYZ", 39, "DL1ABC", "@ DB0XYZ"},
      {"DL1ABC@DB0XYZ rest", 39, "DL1ABC", "@DB0XYZ rest"},
      {"\"New York\" next", 39, "New York", "next"},
      {"\"open", 39, "open", ""},
      {"LONGWORD@X", 4, "LONG", "@X"},
      {"LONGWORD  next", 4, "LONG", "next"},
      {"\"a\rb\" c", 39, "a", "c"},
      {"", 39, "", ""},
  };
  // getquoted ends an unquoted word at a blank or an @ and leaves the @ in the rest. max counts
  // characters without the NUL, hence 39 for 40 bytes. A word that is too long loses its tail:
  // LONGWORD with 4 gives LONG and the rest goes on at @X.
  for (const auto& q : quoted) {
    char buf[40];
    const char* rest = getquoted(q.text, buf, q.max);
    EXPECT_STREQ(buf, q.word) << q.text;
    EXPECT_STREQ(rest, q.rest) << q.text;
  }
  struct {
    const char* text;
    int max;
    const char* word;
    const char* rest;
  } words[] = {
      {"  SP DL1ABC  < DL2XYZ", 39, "SP", "DL1ABC  < DL2XYZ"},
      {"a@b c", 39, "a@b", "c"},
      {"LONGWORD next", 4, "LONG", "WORD next"},
      {"   ", 39, "", ""},
      {"ALL\tX", 39, "ALL", "X"},   // control characters separate like blanks
      {"\x01\x02", 39, "", ""},
      {" \x1b[A \r\n", 39, "[A", ""},
  };
  // Unlike getquoted, getword takes an @ as part of the word and leaves the tail of a long word to
  // be read next: LONGWORD with 4 gives LONG, and the rest is WORD next.
  for (const auto& w : words) {
    char buf[40];
    const char* rest = getword(w.text, buf, w.max);
    EXPECT_STREQ(buf, w.word) << w.text;
    EXPECT_STREQ(rest, w.rest) << w.text;
  }
}

TEST(Words, SplitwordAndSplitline) {
  char line[] = "  first second,third";
  // splitword puts a NUL over the separator in the caller's buffer and returns the start of the
  // next word, at the end an empty string rather than null. It is given the first letter here,
  // past the leading blanks.
  char* rest = splitword(line + 2);
  EXPECT_STREQ(line + 2, "first");
  EXPECT_STREQ(rest, "second,third");
  char* rest2 = splitword(rest);
  EXPECT_STREQ(rest, "second");
  EXPECT_STREQ(rest2, "third");
  EXPECT_STREQ(splitword(rest2), "");

  char cmd[] = "READ SAT, 1-3  \"x y\"\r\nignored";
  int offsets[splitline_max];
  int n = splitline(cmd, offsets);
  ASSERT_EQ(n, 5);
  const char* expected[] = {"READ", "SAT", "1-3", "\"x", "y\""};
  for (int i = 0; i < n; i++) EXPECT_STREQ(cmd + offsets[i], expected[i]);

  std::string many;
  for (int i = 0; i < 50; i++) many += "w ";
  // The count stops at splitline_max, the size of offsets, so a line with 50 words does not write
  // past the array.
  EXPECT_EQ(splitline(many.data(), offsets), splitline_max);
  char empty[] = " , ";
  EXPECT_EQ(splitline(empty, offsets), 0);
}

TEST(Words, Takequoted) {
  struct {
    const char* line;
    const char* taken;
    const char* left;
  } cases[] = {
      {"DIR SAT \"amsat news\" 1-5", "AMSAT NEWS", "DIR SAT              1-5"},
      {"LIST \"oscar\"   ", "OSCAR", "LIST"},
      {"LIST \"open end", "OPEN END", "LIST"},
      {"LIST SAT  ", "", "LIST SAT"},
  };
  for (const auto& c : cases) {
    char line[64];
    std::strcpy(line, c.line);
    char buf[40];
    // The quoted part is returned in capitals and overwritten with blanks, so words behind it keep
    // their columns; blanks at the end of the line are removed.
    takequoted(line, buf, 39);
    EXPECT_STREQ(buf, c.taken) << c.line;
    EXPECT_STREQ(line, c.left) << c.line;
  }
  char line[] = "X \"abcdefgh\"";
  char buf[5];
  takequoted(line, buf, 4);
  EXPECT_STREQ(buf, "ABCD");
}

TEST(Numbers, Readnum) {
  const char* text = "R 12, 7 x";
  EXPECT_EQ(readnum(&text), 12);
  EXPECT_STREQ(text, "7 x");
  EXPECT_EQ(readnum(&text), 7);
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(readnum(&text), -1);
  EXPECT_STREQ(text, "x");
  const char* huge = "99999999999999999999";
  // A number too large for int is held at the top value instead of wrapping.
  EXPECT_EQ(readnum(&huge), 2147483647);
}

TEST(Findkey, AbbreviationsDownToTheMinimum) {
  static const char* const keys[] = {"READ", "REPLY", "LIST", "LOG", "LOGIN", nullptr};
  struct {
    const char* text;
    int minimum;
    int index;
    const char* rest;
  } cases[] = {
      {"READ 5", 1, 1, "5"},
      {"read ,5", 1, 1, "5"},
      {"read,5", 1, 0, "read,5"},
      {"R", 1, 1, ""},          // the first keyword with the longest match wins
      {"REP", 1, 2, ""},
      {"READX", 1, 0, "READX"}, // followed directly by a further letter
      {"READ=1", 1, 1, "=1"},
      {"LOG", 1, 4, ""},
      {"LOGI", 1, 5, ""},
      {"L", 1, 3, ""},
      {"RE", 3, 0, "RE"},       // shorter than the minimum
      {"REA", 3, 1, ""},
      {"LISTE", 1, 0, "LISTE"},
      {"", 1, 0, ""},
      {"XYZ", 1, 0, "XYZ"},
  };
  for (const auto& c : cases) {
    const char* p = c.text;
    // The result counts from 1, with 0 for no match, and p moves only on a match. LOGI fits LOGIN
    // alone and gives 5, while LOG fits LOG and LOGIN equally and gives the earlier one, 4.
    EXPECT_EQ(findkey(keys, &p, c.minimum), c.index) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST(Parserange, FirstNumberOrRangeArgument) {
  static const struct {
    const char* text;
    unsigned first, last;
    int given;
    const char* left;
  } cases[] = {
      {"SAT 5", 5, 5, 1, "SAT  "},
      {"3-7 SAT", 3, 7, 1, "    SAT"},
      {"SAT 7-3", 1, 65535, 0, "SAT 7-3"},
      {"SAT 7-3 4", 4, 4, 1, "SAT 7-3  "},
      {"SAT 70000", 1, 65535, 0, "SAT 70000"},
      {"SAT 5x 0-65535", 0, 65535, 1, "SAT 5x        "},
      {"", 1, 65535, 0, ""},
  };
  static session_t got[sizeof cases / sizeof cases[0]];
  static std::string left[sizeof cases / sizeof cases[0]];
  run_as_task(
      [] {
        for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
          char text[40];
          std::strcpy(text, cases[i].text);
          // The stale value 7 shows that parserange sets given itself: rows without a usable range
          // expect 0 and the span 1 to 65535. An accepted range is blanked out of the text, a
          // rejected one such as 7-3 stays.
          current_session->range.given = 7;
          parserange(text);
          got[i].range = current_session->range;
          left[i] = text;
        }
      },
      tf_session);
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(got[i].range.first, cases[i].first) << cases[i].text;
    EXPECT_EQ(got[i].range.last, cases[i].last) << cases[i].text;
    EXPECT_EQ(got[i].range.given, cases[i].given) << cases[i].text;
    EXPECT_EQ(left[i], cases[i].left) << cases[i].text;
  }
}

TEST(Edits, InPlace) {
  char a[] = "a\\b\\c";
  replacechar(a, '\\', '/');
  EXPECT_STREQ(a, "a/b/c");
  char b[] = "key;comment;more";
  cutat(b, ';');
  EXPECT_STREQ(b, "key");
  char c[] = "line\r\nnext";
  cutline(c);
  EXPECT_STREQ(c, "line");
  char d[] = "line\nnext\r";
  cutline(d);
  EXPECT_STREQ(d, "line");
  EXPECT_EQ(skipsep(" ,\r x"), 4);
  EXPECT_EQ(skipsep("x"), 0);
  char e[] = "text \t\r\n ";
  rtrim(e);
  EXPECT_STREQ(e, "text");
  char f[] = "   ";
  // With nothing but blanks, the trimming has to stop at the start of the string.
  rtrim(f);
  EXPECT_STREQ(f, "");
}
