// libFuzzer target of the white-pages entry readers (built by build.sh):
// any bytes as the fields of an M, B or E entry and as an "On" line; the
// property is wpline_check.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/wpline_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  const char* fault = wpline_check(line.c_str());
  if (*fault) {
    std::fprintf(stderr, "wpline: %s\n", fault);
    std::abort();
  }
  return 0;
}
