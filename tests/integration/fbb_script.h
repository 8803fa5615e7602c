// Test support for integration tests: a scripted FBB-protocol partner over
// the TCP way in, its login as a partner mailbox and the check of its
// proposal blocks.
#pragma once
#include <fstream>
#include <string>
#include <vector>
#include "integration/box_home.h"
#include "integration/line_client.h"

constexpr const char* fbb_partner_password = "fwdpw";   // TTY password of the scripted partners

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
inline bool fbb_partner_login(line_client& c, int port, const std::string& call) {
  return c.open_tcp(port) && c.send(call) && c.send(fbb_partner_password) && c.expect("$]") && c.expect(">\r");
}

// The home of DB0BOX (box_home.h) for scripted partners, not started yet:
// the forward trace and a forward timeout of one minute; each partner in
// fwd.vrn in all hours, reached by its callsign, taking mails @ it, and
// given the TTY password fbb_partner_password; the user DL1USR (TTY
// password "userpw"); link: further link.vrn lines (partners we call).
inline bool partner_box(mailbox_process& box, int port, const std::vector<std::string>& partners,
                        const std::string& link = "") {
  box_identity(box, port, "pendinglogins = 30\n" + link);
  std::ofstream(box.home + "/init.vrn", std::ios::app) << "fwdtimeout 1\nfwdtrace 1\n";
  std::string fwd;
  std::vector<box_user> users = {{"DL1USR", "userpw", "Uwe"}};
  for (const std::string& call : partners) {
    fwd += call + " AAAAAAAAAAAAAAAAAAAAAAAA " + call + "\n     " + call + "\n";
    users.push_back({call.c_str(), fbb_partner_password, "Partner"});
  }
  std::ofstream(box.home + "/fwd.vrn") << fwd;
  return seed_users(box, users);
}
