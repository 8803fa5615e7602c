// The session's view of the partner queues (see fwdqueue_int.h).
#include "forward/fwdqueue_int.h"

bool fwd_collect(fwd_block& block, int) {
  block.clear();
  return false;
}
bool fwd_mailtext(fwd_entry&, std::string&, std::string&) { return false; }
void fwd_settle(fwd_block& block) { block.clear(); }
bool fwd_due() { return false; }
