// libFuzzer target of the LZHUF coder (built by build.sh, not by CMake): the
// input is a compressed file from a partner, and also a text to compress.
#include <cstdio>
#include <cstdlib>
#include "forward/lzhuf.h"
#include "fuzz/lzhuf_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (lzh_open(nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* fault = lzh_check(data, size);
  if (*fault) {
    std::fprintf(stderr, "lzhuf: %s\n", fault);
    std::abort();
  }
  return 0;
}
