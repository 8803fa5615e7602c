// libFuzzer target of the white-pages entry readers (built by build.sh):
// any bytes as the fields of an M, B or E entry and as an "On" line; the
// property is wpline_check.
#include "fuzz/fuzz_target.h"
#include "fuzz/wpline_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_line("wpline", wpline_check, data, size);
}
