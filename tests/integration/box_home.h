// Test support for integration tests: the home of the mailbox DB0BOX
// (address DB0BOX.#MN.USA.NOAM, sysop DL9SYS, the TCP way in on a given
// port) and users with TTY passwords written into its user database before
// the start; or any box started with its TCP way in and users given their
// TTY passwords by the sysop (start_tcp_box).
#pragma once
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include "config/parameters.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "user/userdb.h"

// init.vrn with DB0BOX's identity; link.vrn with the TCP way in and extras.
inline void box_identity(mailbox_process& box, int tcp_port, const std::string& extra_link = "") {
  box.set_init("boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\ntracelevel 0\n");
  std::ofstream(box.home + "/link.vrn")
      << "[tcp]\nlisten = 127.0.0.1 " << tcp_port << " raw\n" << extra_link;
}

struct box_user {
  const char *call, *ttypw, *name = nullptr;
  const char* mybbs = "DB0BOX";   // the home mailbox, set by the user
  long mybbs_age = 0;             // seconds since he set it (0: no time stored)
};

// Users at home at DB0BOX (or their own mybbs) with their TTY passwords and
// English texts; false when the user database could not be written.
inline bool seed_users(const mailbox_process& box, const std::vector<box_user>& users) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(box.home.c_str()) != 0) return false;
  parload();   // the defaults of new records are those the mailbox uses
  userinit();
  bool ok = true;
  for (const box_user& p : users) {
    user_t u;
    if (!loaduser(p.call, &u, 1)) {
      ok = false;
      continue;
    }
    std::snprintf(u.ttypw, sizeof u.ttypw, "%s", p.ttypw);
    std::snprintf(u.name, sizeof u.name, "%s", p.name);
    std::snprintf(u.mybbs, sizeof u.mybbs, "%s", p.mybbs);
    if (p.mybbs_age) u.mybbstime = static_cast<uint32_t>(std::time(nullptr) - p.mybbs_age);
    std::snprintf(u.speech, sizeof u.speech, "GB");   // the tests read the English texts
    u.mybbsok = 1;
    saveuser(&u);
  }
  usercache_clear();
  return chdir(cwd) == 0 && ok;
}

// The mailbox in box started with the TCP way in on port (raw; extra_link:
// further link.vrn lines), console the sysop's session at its socket, and
// each user given his TTY password there (SETUSER ... TTYPW; and NAME when
// one is given). False when a step failed (console.got tells which).
inline bool start_tcp_box(mailbox_process& box, int port, line_client& console,
                          std::initializer_list<box_user> users = {}, const std::string& extra_link = "") {
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << port << " raw\n" << extra_link;
  box.start();
  if (!console.open_sysop_console(box.home)) return false;
  for (const box_user& u : users) {
    if (!console.command(std::string("SETUSER ") + u.call + " TTYPW " + u.ttypw)) return false;
    if (u.name && !console.command(std::string("SETUSER ") + u.call + " NAME " + u.name)) return false;
  }
  return true;
}
