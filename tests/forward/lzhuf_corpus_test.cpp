// Regression run of the LZHUF fuzz corpus (tests/fuzz/corpus): every file
// passes the fuzz target's check through the expander and the compressor.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "forward/lzhuf.h"
#include "fuzz/lzhuf_check.h"

TEST(LzhCorpus, EveryFileKeepsTheExpanderProperty) {
  namespace fs = std::filesystem;
  ASSERT_EQ(lzh_open(nullptr), 0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(VARNUMA_SOURCE_DIR "/tests/fuzz/corpus")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::vector<uint8_t> data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_STREQ(lzh_check(data.data(), data.size()), "") << entry.path().filename();
    files++;
  }
  EXPECT_GT(files, 0);
  lzh_close();
}
