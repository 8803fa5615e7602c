// libFuzzer target of the R: line readers (built by build.sh): any bytes as
// a routing line of a received mail; the property is rline_check.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/rline_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  const char* fault = rline_check(line.c_str());
  if (*fault) {
    std::fprintf(stderr, "rline: %s\n", fault);
    std::abort();
  }
  return 0;
}
