// File and directory helpers: xmkdir with a plain file in the way, defext,
// wildmatch, sizes and times, the directory test and the free space.
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include "util_test_support.h"

namespace {
// Tries the file helpers on real files and directories below a temporary directory, and the name
// helpers on strings in memory. The relative paths work because temp_dir makes its directory the
// current one, so it must be created before the first file. write_file returns only from itself
// when the file cannot be opened; the calling test then goes on.
void write_file(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}
}  // namespace

TEST(Xmkdir, CreatesLevelByLevelAndRemovesFilesInTheWay) {
  temp_dir dir;
  EXPECT_EQ(xmkdir("info/sat/amsat"), 0);
  EXPECT_EQ(isdir("info/sat/amsat"), 1);
  EXPECT_EQ(xmkdir("info/sat/amsat"), 0);   // exists already
  // The plain file sits at a middle level here and at the last level further down; in both places
  // a directory replaces it and its text is lost.
  write_file("info/ham", "in the way");
  EXPECT_EQ(xmkdir("info/ham/sub"), 0);
  EXPECT_EQ(isdir("info/ham/sub"), 1);
  write_file("last", "x");
  EXPECT_EQ(xmkdir("last"), 0);
  EXPECT_EQ(isdir("last"), 1);
  EXPECT_EQ(xmkdir("User/DL1ABC/"), 0);   // case kept, a trailing '/' is no level
  EXPECT_EQ(isdir("User/DL1ABC"), 1);
  EXPECT_EQ(xmkdir((dir.path + "/abs").c_str()), 0);
  EXPECT_EQ(isdir("abs"), 1);
}

TEST(Defext, LowerCaseAndDefaultExtension) {
  // A dot in a directory name is no extension: "dir.d/Name" still gets ".txt", while "file.DAT"
  // keeps its own.
  struct {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {
      {"Readme", "TXT", "readme.txt"},
      {"file.DAT", "txt", "file.dat"},
      {"dir.d/Name", "txt", "dir.d/name.txt"},
      {"", "imp", ".imp"},
  };
  for (const auto& c : cases) {
    char name[32];
    std::strcpy(name, c.name);
    EXPECT_STREQ(defext(name, sizeof name, c.ext), c.result) << c.name;
  }
  // The full "abcde.txt" needs 10 bytes with its end mark; 8 bytes leave room for 7 characters, so
  // the extension is cut.
  char small[8] = "abcde";
  EXPECT_STREQ(defext(small, sizeof small, "txt"), "abcde.t");
}

TEST(Slashpath, Backslashes) {
  char p[] = "info\\sat\\amsat";
  slashpath(p);
  EXPECT_STREQ(p, "info/sat/amsat");
}

TEST(Wildmatch, StarQuestionMarkAndNegation) {
  // The third value is the character that, at the start of a pattern, reverses the result; with 0
  // a leading '!' is ordinary text. Case counts. In "a.b.txt" the star stops at the first '.', and
  // "b.txt" then fails against "txt".
  struct {
    const char* text;
    const char* pattern;
    char negation;
    int match;
  } cases[] = {
      {"abc", "abc", 0, 1},   {"abc", "a?c", 0, 1},   {"abc", "a*", 0, 1},
      {"abc", "*", 0, 1},     {"abc", "*c", 0, 1},    {"abc", "a*c", 0, 1},
      {"abc", "a**c", 0, 1},  {"abcd", "a*c", 0, 0},  {"abc", "ab", 0, 0},
      {"ab", "abc", 0, 0},    {"ABC", "abc", 0, 0},   {"a.txt", "*.txt", 0, 1},
      {"a.b.txt", "*.txt", 0, 0},   // no backtracking: the first '.' is taken
      {"abc", "*?c", 0, 0},   {"", "*", 0, 1},        {"", "", 0, 1},
      {"", "?", 0, 0},        {"abc", "!abc", '!', 0}, {"abd", "!abc", '!', 1},
      {"!abc", "!abc", 0, 1}, {"DL1ABC", "DL*", '~', 1}, {"DL1ABC", "~DL*", '~', 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildmatch(c.text, c.pattern, c.negation), c.match) << c.text << " " << c.pattern;
}

TEST(FileInfo, SizeTimesAndDirectories) {
  temp_dir dir;
  write_file("f.txt", "12345");
  ASSERT_EQ(mkdir("d", 0777), 0);
  EXPECT_EQ(filesize("f.txt"), 5);
  // A missing file gives the same 0 as an empty one, so the size alone does not show whether a
  // file exists.
  EXPECT_EQ(filesize("missing"), 0);
  EXPECT_NE(filetime("f.txt"), 0);
  EXPECT_NE(filetime("d"), 0);
  EXPECT_EQ(filetime("missing"), 0);
  EXPECT_NE(filetime_regular("f.txt"), 0);
  EXPECT_EQ(filetime_regular("d"), 0);
  setfiletime("f.txt", 1000000000);
  EXPECT_EQ(filetime("f.txt"), 1000000000);
  setfiletime("f.txt", 0);
  EXPECT_EQ(filetime("f.txt"), 1000000000);
  EXPECT_EQ(isdir("d"), 1);
  EXPECT_EQ(isdir("f.txt"), 0);
  EXPECT_EQ(isdir("missing"), 0);
  EXPECT_EQ(isdir(".."), 1);
  // The directory "missing" does not exist, so this answer cannot come from looking up the path;
  // the ".." at the end is enough.
  EXPECT_EQ(isdir("missing/.."), 1);
}

TEST(FileInfo, FreeSpace) {
  long free_kb = diskfree(".", 0), total_kb = diskfree(".", 1);
  EXPECT_GT(free_kb, 0);
  EXPECT_GE(total_kb, free_kb);
  EXPECT_EQ(diskfree("/no/such/drive", 0), 0);
  EXPECT_EQ(lowdisk(1LL << 62), 1);
  // On a nearly full disk even a demand of 0 may count as low, so this is checked only with space
  // to spare.
  if (free_kb > 2000) {
    EXPECT_EQ(lowdisk(0), 0);
  }
}
