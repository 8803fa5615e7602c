// libFuzzer target of the compressed-mail receiver (built by build.sh): a
// framing choice and any bytes as received from a partner, or as a file
// framed by our sender; the property is block_check.
#include <cstdio>
#include <cstdlib>
#include "fuzz/block_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* fault = block_check(data, size);
  if (*fault) {
    std::fprintf(stderr, "block: %s\n", fault);
    std::abort();
  }
  return 0;
}
