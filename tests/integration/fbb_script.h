// Test support for integration tests: a scripted FBB-protocol partner over
// the TCP way in, its login as a partner mailbox and the check of its
// proposal blocks.
#pragma once
#include <string>
#include <vector>
#include "integration/line_client.h"

// "F> XX": the end of a block of proposal lines for a partner without D.
inline std::string fbb_block_end(const std::vector<std::string>& lines) {
  unsigned sum = 0;
  for (const std::string& line : lines) {
    for (char ch : line) sum += static_cast<unsigned char>(ch);
    sum += 13;
  }
  char t[8];
  std::snprintf(t, sizeof t, "F> %02X", (256 - sum % 256) % 256);
  return t;
}

// A partner mailbox calling over the TCP way in at port: its callsign and
// TTY password typed ahead, up to our SID and the prompt after it.
inline bool fbb_partner_login(line_client& c, int port, const std::string& call, const std::string& password) {
  return c.open_tcp(port) && c.send(call) && c.send(password) && c.expect("$]") && c.expect(">\r");
}
