// Regression runs of the fuzz corpora of the routing and header lines, the
// SID, the FBB proposal and answer lines, the compressed-mail receiver and
// the white-pages entries (tests/fuzz/*_corpus): every file keeps its fuzz
// target's property.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "fuzz/block_check.h"
#include "fuzz/header_check.h"
#include "fuzz/proposal_check.h"
#include "fuzz/rline_check.h"
#include "fuzz/sid_check.h"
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
    EXPECT_STREQ(check(data), "") << entry.path().filename();
    files++;
  }
  EXPECT_GT(files, 0);
}

// The line targets see the input up to its first NUL, as a C string.
template <const char* (*line_check)(const char*)>
const char* as_line(const std::string& data) {
  return line_check(data.c_str());
}

const char* as_bytes(const std::string& data) {
  return block_check(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

}  // namespace

TEST(FuzzCorpus, RoutingLines) { run_corpus("rline_corpus", as_line<rline_check>); }
TEST(FuzzCorpus, HeaderLines) { run_corpus("header_corpus", as_line<header_check>); }
TEST(FuzzCorpus, Sids) { run_corpus("sid_corpus", as_line<sid_check>); }
TEST(FuzzCorpus, ProposalLines) { run_corpus("proposal_corpus", as_line<fbb_proposal_check>); }
TEST(FuzzCorpus, CompressedBlocks) { run_corpus("block_corpus", as_bytes); }
TEST(FuzzCorpus, WhitePagesLines) { run_corpus("wpline_corpus", as_line<wpline_check>); }
