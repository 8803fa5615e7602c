// libFuzzer target of the FBB proposal and answer lines (built by build.sh):
// any bytes as a line received from a partner; the property is
// fbb_proposal_check.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/proposal_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  const char* fault = fbb_proposal_check(line.c_str());
  if (*fault) {
    std::fprintf(stderr, "proposal: %s\n", fault);
    std::abort();
  }
  return 0;
}
