// Single fields of any user, read or counted by callsign (the callsign is
// upper-cased and checked with callvalid; an invalid one gives the empty or
// zero value), and the chain of new callsigns.
#include "user/userfields.h"
#include <cstdio>
#include <cstring>
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/strings.h"

namespace {

constexpr int newcall_steps = 20;          // longest chain of new callsigns followed

}  // namespace

bool user_call(const char* call, char out[7]) {
  if (!call || strnlen(call, 7) > 6) return false;
  std::snprintf(out, 7, "%s", call);
  upper_case(out);
  return callvalid(out);
}

bool load_any(const char* call, user_t& u, int create) {
  char c[7];
  if (!user_call(call, c) || !loaduser(c, &u, create)) return false;
  return true;
}

// ---- new callsigns -----------------------------------------------------------------

int get_newcall(const char* call, char* result) {
  t_setfunc("get_newcall");
  char seen[newcall_steps + 1][7];
  int n = 0;
  if (!user_call(call, seen[0])) return 0;
  n = 1;
  user_t u;
  while (n <= newcall_steps && loaduser(seen[n - 1], &u, 0)) {
    if (!u.newcall[0] || !std::strcmp(u.newcall, seen[n - 1])) break;
    for (int i = 0; i < n; i++)
      if (!std::strcmp(seen[i], u.newcall)) {
        trace(trace_serious, "get_newcall", "loop %s", seen[0]);
        return 0;
      }
    copy_cut(seen[n], sizeof seen[n], u.newcall);
    n++;
  }
  if (n == 1) return 0;
  copy_cut(result, 7, seen[n - 1]);
  return 1;
}

// ---- single settings of any user ---------------------------------------------------

long get_fdelay(const char* call) {
  user_t u;
  if (!load_any(call, u, 1)) return 0;
  session_t* s = current_session;
  long minutes = u.fdelay > fdelay_max ? fdelay_max : u.fdelay;
  long delay = s && (s->personal || s->sysop) ? 0 : minutes * 60;
  if (!s || !s->sendmode) delay += u.fhold;
  return delay;
}

void set_sender_name(const char* call, const char* name) {
  user_t u;
  if (!load_any(call, u, 1) || u.nameset || !std::strcmp(u.name, name)) return;
  copy_cut(u.name, sizeof u.name, name);
  saveuser(&u);
}

void inc_mailsto(const char* call) {
  user_t u;
  if (!load_any(call, u, 1)) return;
  u.mailsto++;
  saveuser(&u);
}

void inc_mailsfrom(const char* call) {
  user_t u;
  if (!load_any(call, u, 1)) return;
  u.mailsfrom++;
  saveuser(&u);
}
