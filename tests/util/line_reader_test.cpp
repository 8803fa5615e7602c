// The bounded line reader: lines cut at the buffer (the rest dropped, never a
// line of its own, and reported), line ends of every kind, a last line
// without its end, NUL bytes, and the end of the file.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "util/files.h"

namespace {

struct read_case {
  std::string file;
  std::size_t size;
  std::vector<std::string> lines;   // each "text" or "text+" when cut
};

// The lines that readline_bounded reads from the bytes of the file.
std::vector<std::string> read_all(const std::string& bytes, std::size_t size) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  std::vector<std::string> out;
  char buffer[64];
  bool cut = true;
  while (readline_bounded(f, buffer, size, &cut) >= 0) out.push_back(std::string(buffer) + (cut ? "+" : ""));
  EXPECT_FALSE(cut) << "the end of the file cuts nothing";
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ReadlineBounded, CutsLongLinesAndDropsTheirRest) {
  const read_case cases[] = {
      {"abc\nabcd\nabcdefgh\nxy\n", 4, {"abc", "abc+", "abc+", "xy"}},   // exactly full is not cut
      {"abc", 4, {"abc"}},                                              // no line end at the end
      {"abcdef", 4, {"abc+"}},
      {"\n\nx\n", 4, {"", "", "x"}},
      {"ab\r\nc\r\n", 4, {"ab\r", "c\r"}},                              // CR stays for the caller
      {"abc\r\n", 4, {"abc+"}},                                         // a CR past the room counts
      {std::string("a\0b\nc\n", 6), 4, {"a", "c"}},                     // a NUL ends the text
      {"", 4, {}},
      {"abc\n", 1, {"+"}},                                              // room for the end only
  };
  for (const read_case& c : cases) EXPECT_EQ(read_all(c.file, c.size), c.lines) << c.file;
}
