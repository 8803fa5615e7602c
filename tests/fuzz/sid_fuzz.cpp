// libFuzzer target of the SID parser (built by build.sh): any bytes as a
// line received from a partner; the property is sid_check.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/sid_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  const char* fault = sid_check(line.c_str());
  if (*fault) {
    std::fprintf(stderr, "sid: %s\n", fault);
    std::abort();
  }
  return 0;
}
