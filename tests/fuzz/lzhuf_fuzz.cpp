// libFuzzer target of the LZHUF coder (built by build.sh, not by CMake): the
// input is a compressed file from a partner, and also a text to compress.
#include <cstdlib>
#include "forward/lzhuf.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/lzhuf_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (lzh_open(nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_verdict("lzhuf", lzh_check(data, size));
}
