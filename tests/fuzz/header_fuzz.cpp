// libFuzzer target of the header-line parser (built by build.sh): any bytes
// as the first line of a mail file or a SEND line; the property is
// header_check.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/header_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  const char* fault = header_check(line.c_str());
  if (*fault) {
    std::fprintf(stderr, "header: %s\n", fault);
    std::abort();
  }
  return 0;
}
