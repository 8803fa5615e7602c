// libFuzzer target of the SID parser (built by build.sh): any bytes as a
// line received from a partner; the property is sid_check.
#include "fuzz/fuzz_target.h"
#include "fuzz/sid_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_line("sid", sid_check, data, size);
}
