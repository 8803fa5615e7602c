// libFuzzer target of the compressed-mail receiver (built by build.sh): a
// framing choice and any bytes as received from a partner, or as a file
// framed by our sender; the property is block_check.
#include "fuzz/block_check.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_verdict("block", block_check(data, size));
}
