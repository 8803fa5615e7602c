// The home mailbox of a user: set_mybbs decides whether news replace what is
// stored (and hands the white pages the entry), ALTER FORWARD/MYBBS, and the
// home-mailbox lookup of routing.
#include "user/homebbs.h"
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "user/login.h"
#include "user/userfields.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Keeps the home mailbox in the user records up to date and supplies it to routing. Both direct
// settings from setmybbs_cmd and dated news end in set_mybbs, which checks the address, weighs the
// stored time against the given one, saves the record and may hand an entry to the white pages
// hook. mybbs_lookup reads the same field and can store a learned value with mybbsok 0, which
// set_mybbs does not defend against older news.
constexpr long mybbs_same_seconds = 604799;   // the same home mailbox is renewed after 7 days
constexpr std::size_t mybbs_field_max = 24;   // a longer home mailbox is stored as its callsign

}  // namespace

// ---- home mailbox ------------------------------------------------------------------

int set_mybbs(const char* call, const char* address, std::time_t time, const char* bid,
              const char* origin, int hops, const char* name) {
  t_setfunc("set_mybbs");
  char c[7];
  if (!user_call(call, c)) {
    trace(trace_log, "set_mybbs", "call %.20s", call ? call : "");
    return -1;
  }
  char a[address_max + 1];
  std::snprintf(a, sizeof a, "%s", address ? address : "");
  upper_case(a);
  if (addrkind(a) != 1) {
    trace(trace_report, "set_mybbs", "hadr %s@%s", c, a);
    return -1;
  }
  char b[bid_length + 1] = "";
  if (bid && *bid) {
    // strnlen stops one character past the limit, so an overlong BID is noticed without reading to
    // its end. A BID outside 10 to bid_length characters leaves b empty: the home mailbox is still
    // updated, but no white pages entry is made.
    std::size_t n = strnlen(bid, bid_length + 1);
    if (n < 10 || n > bid_length) {
      trace(trace_serious, "set_mybbs", "BID %.20s", bid);
    } else {
      std::snprintf(b, sizeof b, "%s", bid);
      upper_case(b);
    }
  }
  user_t u;
  if (!loaduser(c, &u, 1)) return -1;
  std::time_t now = nowutc();
  // A stored time in the future would make current news look old, so it is pulled back to now. The
  // cap on the given time keeps such a value from being stored again.
  if (u.mybbstime > now) u.mybbstime = static_cast<uint32_t>(now);
  if (time > now) time = now;
  // older news do not replace what the user set himself
  if (time && u.mybbsok && static_cast<std::time_t>(u.mybbstime) >= time) return 0;
  char newbox[address_max + 1], oldbox[address_max + 1];
  std::snprintf(newbox, sizeof newbox, "%s", callpart(a));
  std::snprintf(oldbox, sizeof oldbox, "%s", callpart(u.mybbs));
  bool replace = true;
  // Dated news with the same callsign renew the entry once it is 604800 seconds old, but not yet
  // at 604799. With time 0 the entry is replaced at any age.
  if (time && !std::strcmp(newbox, oldbox)) replace = now - u.mybbstime > mybbs_same_seconds;
  if (time && u.mybbsok && !std::strcmp(oldbox, m.boxcall) && std::strcmp(newbox, m.boxcall)) {
    char header[96], text[256], date[time_text_size];
    formattime(time, style_long_date_time, date);
    std::snprintf(header, sizeof header, "SP %s < %s Warning: MYBBS set to %s", c, m.boxcall,
                  newbox);
    std::snprintf(text, sizeof text,
                  "Your home-bbs was set to %s.\nOrigin: %s ID: %s Date: %s\n\n"
                  "Please check if this is correct!\n",
                  a, origin ? origin : "", b, date);
    genmail(header, text);
    // replace is still true here because the two callsigns differ. A stored name of four or more
    // characters makes it false, so the warning goes out and the old home mailbox stays.
    replace = replace && std::strlen(u.name) < 4;
  }
  if (!replace) return 0;
  // The date of the news is stored, not the moment of arrival, so later news are compared with it
  // date against date.
  u.mybbstime = static_cast<uint32_t>(time ? time : now);
  copy_cut(u.mybbs, sizeof u.mybbs, std::strlen(a) > mybbs_field_max ? newbox : a);
  u.mybbsok = 1;
  if (std::strcmp(newbox, m.boxcall) && static_cast<unsigned char>(u.ufwd[0]) > 1)
    std::memset(u.ufwd, 0, sizeof u.ufwd);
  saveuser(&u);
  if (b[0] && user_hooks.put_mybbs_lines) {
    session_t* s = current_session;
    wpentry e{};
    copy_cut(e.call, sizeof e.call, c);
    copy_cut(e.bid, sizeof e.bid, b);
    copy_cut(e.mybbs, sizeof e.mybbs, a);
    e.time = static_cast<std::time_t>(u.mybbstime);
    copy_cut(e.deliveredby, sizeof e.deliveredby, s ? s->call : "");
    copy_cut(e.setby, sizeof e.setby, origin ? origin : "");
    e.hops = hops + 1;
    // The stored name is used when the session's user is himself the origin and has set it;
    // otherwise, without a given name, the entry carries "?".
    const char* n = "?";
    if (name && *name)
      n = name;
    else if (s && origin && !std::strcmp(origin, s->call) && u.nameset && u.name[0])
      n = u.name;
    copy_cut(e.name, sizeof e.name, n);
    copy_cut(e.zip, sizeof e.zip, "?");
    copy_cut(e.location, sizeof e.location, "?");
    user_hooks.put_mybbs_lines(e);
  }
  return 1;
}

int setmybbs_cmd(user_t* u, char* address, int check, std::time_t time) {
  t_setfunc("setmybbs_cmd");
  session_t* s = current_session;
  char a[address_max + 1];
  std::snprintf(a, sizeof a, "%s", address);
  upper_case(a);
  char bid[bid_length + 1] = "";
  // Without check the address is merely upper-cased and the BID stays empty, so set_mybbs makes no
  // white pages entry.
  if (check) {
    cutat(a, '-');
    if (addrkind(a) != 1) return 0;
    if (user_hooks.expand_hadr) user_hooks.expand_hadr(a, static_cast<int>(m.hadrstore));
    if (!std::strcmp(callpart(a), u->call)) return 0;
    std::snprintf(bid, sizeof bid, "%s", newbid());
  }
  char call[7];
  copy_cut(call, sizeof call, u->call);
  if (set_mybbs(call, a, time, bid, s->call, 0, nullptr) < 0) return 0;
  // set_mybbs changed its own copy of the record. Without this reload a later save of u would put
  // the old home mailbox back.
  loaduser(call, u, 0);
  putf(ms(text_mybbs_set), a);
  if (bid[0]) putf(ms(text_mybbs_told), bid);
  if (user_hooks.showpath) user_hooks.showpath(a, 0);
  return 1;
}

int mybbs_lookup(const char* call, char* at, std::size_t size, int mode) {
  user_t u;
  // Without a record nothing can be filled in or learned; the result just tells whether `at` was
  // given.
  if (!load_any(call, u, 1)) return at[0] != 0;
  if (!at[0]) {
    std::snprintf(at, size, "%s", u.mybbs);
  } else if (((mode == 1 && !u.mybbs[0]) || (mode == 2 && !u.mybbsok)) && addrkind(at) == 1) {
    char newbox[address_max + 1];
    std::snprintf(newbox, sizeof newbox, "%s", callpart(at));
    copy_cut(u.mybbs, sizeof u.mybbs, std::strlen(at) > mybbs_field_max ? newbox : at);
    u.mybbsok = 0;
    u.mybbstime = static_cast<uint32_t>(nowutc());
    saveuser(&u);
  }
  return at[0] != 0;
}
