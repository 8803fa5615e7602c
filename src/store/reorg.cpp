// The reorganisation task (board indexes, check list, duplicate removal,
// user mailboxes, user list, BID and address databases, check numbers),
// the post-forward task and the sysop commands REORG and POSTFWD.
//
// Invariants:
// 1. The reorganisation holds "purgereorg" from start to end, so it never
//    runs beside a purge or another reorganisation.
// 2. Each step replaces its files whole (store/rewrite, the databases' own
//    rebuilds): a kill between steps or inside one leaves every file in its
//    old or its new version.
// 3. The duplicate removal (X) sets the BID database aside under the names
//    .reo and brings it back afterwards; the BID layer finishes an
//    interrupted one when it opens the database.
#include "store/reorg.h"

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/change.h"
#include "store/checklist.h"
#include "store/hooks.h"
#include "store/rebuild.h"
#include "store/store_int.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/strings.h"

namespace {

constexpr int option_max = 20;

// The user mailboxes, at most usermails_max of them.
std::vector<dir_name> user_mailboxes(const char* caller) {
  std::vector<dir_name> users = dirsort(m.userpath, 1);
  if (users.size() > static_cast<std::size_t>(usermails_max)) {
    trace(trace_serious, caller, "too many usermails");
    users.resize(usermails_max);
  }
  return users;
}

void cputime_log(const char* name, std::clock_t start) {
  char seconds[24];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  trace(trace_log, name, "ready, %s sec cputime", seconds);
}

}  // namespace

void reorg(char* options) {
  t_setfunc("reorg");
  session_t* s = own();
  if (!s || !s_lock("purgereorg")) return;
  s->sysop = 1;
  std::clock_t cpu = std::clock();
  // the parameter is the task's name: "Reorg" and the option
  char o[option_max + 1];
  getword(getword(options ? options : "", o, option_max), o, option_max);
  auto is = [&](const char* letter) { return strcasecmp(o, letter) == 0; };
  bool all = !o[0] || is("X") || is("F");
  int mode = 0;
  int disabled = m.disable;
  if (is("X")) {
    m.disable = 1;
    if (store_hooks.bid_setaside) store_hooks.bid_setaside(0);
    mode = 1;
  }
  if (is("F")) mode = 2;
  if (all || is("B")) {
    t_setcmd("Reorg B");
    trace(trace_log, "reorg", "bulletins");
    for (int i = 0; i < treelen; i++) {
      char board[boardname_max + 1];
      copy_cut(board, sizeof board, tree[i].name);
      reorgboard(board, mode);
      store_int::background_yield();
    }
  }
  if (all || is("C")) {
    t_setcmd("Reorg C");
    makecheck();
  }
  if (is("X")) {
    t_setcmd("Reorg X");
    m.disable = disabled;
    if (store_hooks.bid_setaside) store_hooks.bid_setaside(1);
  }
  if (all || is("U")) {
    t_setcmd("Reorg U");
    trace(trace_log, "reorg", "usermails");
    std::vector<dir_name> users = user_mailboxes("reorg");
    for (std::size_t i = users.size(); i-- > 0;) {
      reorgboard(users[i].name, 0);
      store_int::background_yield();
    }
  }
  if (is("L") || is("P")) {
    t_setcmd(is("L") ? "Reorg L" : "Reorg P");
    if (store_hooks.reorguser) store_hooks.reorguser(is("P") ? 1 : 0);
  }
  if (all || is("I")) {
    t_setcmd("Reorg I");
    if (store_hooks.reorgbid) store_hooks.reorgbid();
  }
  if (all || is("H")) {
    t_setcmd("Reorg H");
    if (store_hooks.reorghadr) store_hooks.reorghadr();
  }
  if (is("N")) {
    t_setcmd("Reorg N");
    checknumbers("reorg");
  }
  cputime_log("reorg", cpu);
  s_unlock("purgereorg");
}

int start_reorg(const char* options) {
  char name[option_max + 8];
  std::snprintf(name, sizeof name, "Reorg %s", options ? options : "");
  rtrim(name);
  return t_start(tf_session | tf_background, 0, reorg, name);
}

void postfwd(char*) {
  t_setfunc("postfwd");
  session_t* s = own();
  if (!s || !s_lock("postfwd")) return;
  s->sysop = 1;
  std::clock_t cpu = std::clock();
  std::vector<dir_name> users = user_mailboxes("postfwd");
  unsigned count = 0;
  int forwarded = 0;
  for (std::size_t i = users.size(); i-- > 0;) {
    char call[sizeof users[i].name];
    copy_cut(call, sizeof call, users[i].name);
    upper_case(call);
    user_view info;
    count++;
    if (!callvalid(call) || !load_user_view(call, info)) continue;
    char home[sizeof info.mybbs];
    copy_cut(home, sizeof home, info.mybbs);
    cutat(home, '.');
    if (!home[0] || !strcasecmp(home, m.boxcall)) continue;
    char arguments[sizeof call + sizeof info.mybbs + 16];
    std::snprintf(arguments, sizeof arguments, "%s 1-%u @ %s", call, range_number_max, info.mybbs);
    forwarded += mbchange(arguments, op_readdress, 0);
    store_int::background_yield();
  }
  char seconds[24];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  trace(trace_log, "postfwd", "%u users, %d forw, %ss cpu", count, forwarded, seconds);
  s_unlock("postfwd");
}

int start_postfwd(const char*) { return t_start(tf_session | tf_background, 0, postfwd, "Postfwd"); }

void reorg_cmd(char* options) {
  if (s_islocked("purgereorg")) {
    putf("PURGE/REORG semaphore set. Retry later!\n");
    return;
  }
  putf("REORG invoked.\n");
  while (*options == ' ') options++;
  start_reorg(options);
}

void postfwd_cmd() {
  putf("POSTFWD invoked.\n");
  start_postfwd("");
}
