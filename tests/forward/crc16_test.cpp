// CRC-16 forms X and S: check values, the relation between the forms, the
// byte and buffer updates, crcfile with its offset, and the B1 checks of the
// captured FBB transfers.
#include "forward/crc16.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "support/run_tasks.h"

namespace {
template <class C>
uint16_t crc_of(const std::string& s) {
  // A new object for each call, so the result depends on s alone and can serve as the reference
  // for other ways of adding the same bytes.
  C crc;
  crc.add(s.data(), s.size());
  return crc.value();
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check for
// that.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(Crc16, CheckValues) {
  EXPECT_EQ(crc_of<crc16x>("123456789"), 0x31C3);
  EXPECT_EQ(crc_of<crc16x>("abc"), 0x9DD6);
  EXPECT_EQ(crc_of<crc16s>("abc"), 0x1EE4);
  // The explicit length 11 keeps the two zero bytes, where a plain string constructor would stop
  // at the first. With them form S reaches the form X value of the first line.
  EXPECT_EQ(crc_of<crc16s>(std::string("123456789\0\0", 11)), 0x31C3);
  EXPECT_EQ(crc_of<crc16x>(""), 0);
  EXPECT_EQ(crc_of<crc16s>(""), 0);
}

TEST(Crc16, FormSWithTwoZeroBytesEqualsFormXAndByteAddEqualsBufferAdd) {
  // A fixed seed gives the same data in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int size : {1, 2, 3, 255, 1000}) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    crc16x x;
    crc16s s;
    for (char c : data) {
      x.add(static_cast<uint8_t>(c));
      s.add(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(x.value(), crc_of<crc16x>(data)) << size;
    EXPECT_EQ(s.value(), crc_of<crc16s>(data)) << size;
    s.add(uint8_t{0});
    s.add(uint8_t{0});
    EXPECT_EQ(s.value(), x.value()) << size;
    // After a reset the object must be back at the value of empty input.
    x.reset();
    EXPECT_EQ(x.value(), 0);
  }
}

// The B1 check FBB put in front of each compressed file is form X over it.
TEST(Crc16, FormXGivesTheB1ChecksOfTheCapturedTransfers) {
  const std::string dir = VARNUMA_SHARED_DIR "/vectors/fbb/";
  const struct {
    const char* file;
    uint16_t crc;
  } cases[] = {{"m02-b1-short.lzh.bin", 0x321E},
               {"m03-b1-long.lzh.bin", 0xE91D},
               {"m04-b1-fbb-calls.lzh.bin", 0xD5F2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data = read_file(dir + c.file);
    ASSERT_FALSE(data.empty()) << c.file;
    crc16x crc;
    crc.add(data.data(), data.size());
    EXPECT_EQ(crc.value(), c.crc) << c.file;
  }
}

TEST(Crc16, CrcfileAddsTheFileFromTheOffsetAndNothingForAMissingFile) {
  run_as_task([] {
    char name[] = "/tmp/varnuma-crc-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string data(3000, '\0');   // more than two blocks of 1024
    // i * 7 alone repeats after 256 bytes and would make all blocks of 1024 alike. The i / 300
    // term shifts the pattern, so a block read twice or left out changes the CRC.
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 300);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);

    // The start, an odd position, a block edge, the last byte, the exact end and beyond it. The
    // last two add nothing and still return 0, unlike the negative offset below.
    for (long offset : {0L, 1L, 1024L, 2999L, 3000L, 5000L}) {
      crc16s crc;
      EXPECT_EQ(crcfile(crc, name, offset), 0);
      std::string tail = offset < 3000 ? data.substr(offset) : "";
      EXPECT_EQ(crc.value(), crc_of<crc16s>(tail)) << offset;
    }
    crc16x before;
    before.add("x", 1);
    uint16_t v = before.value();
    EXPECT_EQ(crcfile(before, "/tmp/varnuma-crc-missing/none", 0), 1);
    EXPECT_EQ(crcfile(before, name, -1), 1);
    // Neither failed call may have touched the CRC gathered so far.
    EXPECT_EQ(before.value(), v);
    unlink(name);
  });
}
