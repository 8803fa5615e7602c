// libFuzzer target of the R: line readers (built by build.sh): any bytes as
// a routing line of a received mail; the property is rline_check.
#include "fuzz/fuzz_target.h"
#include "fuzz/rline_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_line("rline", rline_check, data, size);
}
