// Regression runs of the R: line, header-line and white-pages fuzz corpora
// (tests/fuzz/rline_corpus, header_corpus, wpline_corpus): every file keeps
// the fuzz targets' properties.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "fuzz/header_check.h"
#include "fuzz/rline_check.h"
#include "fuzz/wpline_check.h"

namespace {

template <class Check>
void run_corpus(const char* dir, Check check) {
  namespace fs = std::filesystem;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(std::string(VARNUMA_SOURCE_DIR "/tests/fuzz/") + dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_STREQ(check(data.c_str()), "") << entry.path().filename();
    files++;
  }
  EXPECT_GT(files, 0);
}

}  // namespace

TEST(FuzzCorpus, RoutingLines) { run_corpus("rline_corpus", rline_check); }
TEST(FuzzCorpus, HeaderLines) { run_corpus("header_corpus", header_check); }
TEST(FuzzCorpus, WhitePagesLines) { run_corpus("wpline_corpus", wpline_check); }
