// Code characters and size codes of the index records.
#include "util/codes.h"

#include <gtest/gtest.h>
#include <string>

// Checks that numbers survive the trip through code characters and sizes through size codes.
// dezasc writes a number in base 128, highest digit first, each digit as the character 33 + digit,
// and ascdez reads it back: 128 is the digits 1 and 0, hence "\"!". The count fixes the width, so
// small numbers are padded with '!'.
TEST(CodeChars, KnownEncodings) {
  struct {
    unsigned long number;
    int count;
    std::string text;
  } cases[] = {
      {0, 3, "!!!"},
      {1, 3, "!!\""},
      {127, 1, std::string(1, static_cast<char>(160))},
      {128, 2, "\"!"},
      {0x3FFF, 2, std::string(2, static_cast<char>(160))},
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dezasc(c.number, c.count), c.text) << c.number;
    EXPECT_EQ(ascdez(c.text.c_str(), c.count), c.number) << c.number;
  }
}

TEST(CodeChars, RoundTripAtEveryWidth) {
  for (int count = 1; count <= code_chars_max; count++) {
    unsigned long top = (1ul << (7 * count)) - 1;
    // The remainder keeps 1000 within the width: one character holds at most 127, and 1000 % 128 =
    // 104.
    for (unsigned long v : {0ul, 1ul, 1000ul % (top + 1), top / 3, top}) {
      std::string text = dezasc(v, count);
      ASSERT_EQ(text.size(), static_cast<std::size_t>(count));
      EXPECT_EQ(ascdez(text.c_str(), count), v) << count << " " << v;
    }
  }
}

TEST(CodeChars, BadInput) {
  EXPECT_EQ(ascdez("\"", 3), 1ul);                // stops at the end of the text
  // Unlike the end of the text, a bad character discards the digits already read, here the value
  // 1.
  EXPECT_EQ(ascdez("!\" ", 3), 0ul);              // a blank is out of range
  EXPECT_EQ(ascdez("\x01!!", 3), 0ul);
  EXPECT_EQ(ascdez("!\xa1", 2), 0ul);             // above the largest code character
  EXPECT_EQ(dezasc(128, 1), std::string("!"));    // does not fit: the low bits only
  EXPECT_EQ(std::string(dezasc(5, 12)).size(), static_cast<std::size_t>(code_chars_max));
  EXPECT_EQ(ascdez(dezasc(5, 9), 12), 5ul);
}

TEST(SizeCode, UnchangedUpTo1MiBThenKilobytes) {
  // Above 1048576 the code is 1048576 plus the size in whole kilobytes, so up to 1023 bytes are
  // lost: 1048577 / 1024 = 1024, which reads back as 1048576.
  struct {
    uint32_t size, code;
    uint64_t back;
  } cases[] = {
      {0, 0, 0},
      {1000, 1000, 1000},
      {1048576, 1048576, 1048576},
      {1048577, 1048576 + 1024, 1048576},
      {2097152, 1048576 + 2048, 2097152},
      {4294967295u, 1048576 + 4194303, 4294966272ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sizecode(c.size), c.code) << c.size;
    EXPECT_EQ(sizevalue(c.code), c.back) << c.size;
  }
}
