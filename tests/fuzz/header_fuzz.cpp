// libFuzzer target of the header-line parser (built by build.sh): any bytes
// as the first line of a mail file or a SEND line; the property is
// header_check.
#include "fuzz/fuzz_target.h"
#include "fuzz/header_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_line("header", header_check, data, size);
}
