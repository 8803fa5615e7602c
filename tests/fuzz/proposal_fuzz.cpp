// libFuzzer target of the FBB proposal and answer lines (built by build.sh):
// any bytes as a line received from a partner; the property is
// fbb_proposal_check.
#include "fuzz/fuzz_target.h"
#include "fuzz/proposal_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz_line("proposal", fbb_proposal_check, data, size);
}
