// The commands of the address database: PATH and FIND (showpath), one
// record (show_hadr), the listing of PATH -S (browse_hadr) and the sysop's
// PATH -E (edit_hadr).
#include <cctype>
#include <cstring>
#include "config/messages.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Start value for the minimum search in show_hadr; a neighbour delay at or above it never lowers
// the minimum.
constexpr long delay_start = 8640000;
// A forward list of 37 characters still follows its label on the same line; one of 38 gets ":" and
// a line of its own.
constexpr std::size_t long_fwdline = 37;

bool opt(char c) { return current_session->options & fwdopt(c); }

const char* skip_blanks(const char* p) {
  while (*p == ' ') p++;
  return p;
}

// The route of an @-address into the session's mail; the routing result.
int route_of(const char* address, const char* to) {
  // The address and the routing result land in the session's mail header, so both callers copy
  // s->mail first and put it back afterwards.
  mailheader_t& h = current_session->mail;
  copy_cut(h.at, sizeof h.at, address);
  return weiterleiten(0, to);
}

}  // namespace

// Mode 0 reports only an address without a route. Any other mode also prints the route found and
// obeys options S and E; mode 2 adds the database record, which mode 1 does only with option A.
void showpath(const char* argument, int mode) {
  t_setfunc("showpath");
  session_t* s = current_session;
  if (!s) return;
  if (mode && opt('S')) {
    browse_hadr(argument);
    return;
  }
  // Without sysop rights option E is ignored and the argument is handled as an ordinary path
  // query.
  if (mode && opt('E') && s->sysop) {
    edit_hadr(argument);
    return;
  }
  const char* p = argument;
  if (*p == '@') p++;
  p = skip_blanks(p);
  if (!*p) {
    putf("%s", ms(text_which_address));
    return;
  }
  char address[address_max + 1];
  copy_cut(address, sizeof address, p);
  upper_case(address);
  cutat(address, ' ');
  mailheader_t saved = s->mail;
  int r = route_of(address, address);
  if (mode || r == route_none) {
    putf(ms(text_address), s->mail.at);
    if (r == route_none) putf("%s", ms(text_no_route_known));
    if (r == route_forward && mode) {
      putf("%s", ms(text_forward_via));
      if (std::strlen(s->mail.fwdlist) > long_fwdline) putf(":\n");
      putf("%s\n", s->mail.fwdlist);
    }
    if (r == route_local && mode) putf("%s", ms(text_stays_here));
  }
  // Restored only now, because the output above reads at and fwdlist from the routed header.
  s->mail = saved;
  if (mode == 2 || (mode == 1 && opt('A'))) show_hadr(address);
}

// Prints nothing when the address has no record; the 0 given to find_hadr means look up without
// creating.
void show_hadr(const char* address) {
  t_setfunc("show_hadr");
  hadr_t rec;
  char a[address_max + 1];
  copy_cut(a, sizeof a, address);
  upper_case(a);
  if (!find_hadr(a, rec, 0)) return;
  char t[time_text_size];
  putf("\nH-Addr:      %s\n", rec.haddr);
  putf("R-Header:    %s\n", rec.rheader);
  if (rec.lastbid[0]) putf("Last BID:    %s\n", rec.lastbid);
  if (rec.lastboard[0]) putf("Last Board:  %s\n", rec.lastboard);
  if (rec.lastuser[0]) putf("Last User:   %s\n", rec.lastuser);
  formattime(rec.headerdate, style_long_date_time, t);
  putf("Header Date: %s utc\n", t);
  if (rec.wpsysop[0]) {
    user_view u;
    load_user_view(rec.wpsysop, u);
    putf("Sysop:       %s %s\n", rec.wpsysop, u.name);
  }
  if (rec.hwproto[0] && rec.hwaddr[0]) putf("HW-Address:  %s: %s\n", rec.hwproto, rec.hwaddr);
  if (rec.bversion && rec.bversiontext[0] && rec.wptime) {
    formattime(rec.wptime, style_long_date_time, t);
    putf("BVersion:    %ld %s (%s utc)\n", static_cast<long>(rec.bversion), rec.bversiontext, t);
  }
  if (rec.bulletins) putf("Bulletins:   %ld\n", static_cast<long>(rec.bulletins));
  if (rec.usermails) putf("Usermails:   %ld\n", static_cast<long>(rec.usermails));
  // Delays are shown relative to the quickest neighbour: 300, 120 and 500 give 180, 0 and 380. The
  // minimum covers every occupied slot, even those the loop below leaves out, so a listing may
  // have no row with zero.
  long least = delay_start;
  for (int i = 0; i < hadr_slots; i++)
    if (rec.nbcall[i][0] && rec.nbdelay[i] < least) least = rec.nbdelay[i];
  bool heading = false;
  std::time_t now = nowutc();
  for (int i = 0; i < hadr_slots; i++) {
    // Only neighbours that are configured forward partners are listed; the heading waits for the
    // first of them.
    if (!rec.nbcall[i][0] || fwdpartnerindex(rec.nbcall[i]) < 0) continue;
    if (!heading) putf("Neighbour Count Update +Delay Hops\n");
    heading = true;
    char upd[time_text_size], del[time_text_size];
    formatduration(static_cast<long>(now - static_cast<std::time_t>(rec.nbupdate[i])), 1, upd);
    formatduration(rec.nbdelay[i] - least, 1, del);
    putf("%-9s%4d%8s", rec.nbcall[i], rec.nbcount[i], upd);
    putf("%7s%5d\n", del, rec.nbhops[i]);
  }
}

void browse_hadr(const char* filter) {
  t_setfunc("browse_hadr");
  session_t* s = current_session;
  char f[address_max + 1];
  copy_cut(f, sizeof f, skip_blanks(filter));
  upper_case(f);
  std::FILE* in = s_fopen("hadr4.vrn", "lrb");
  if (!in) return;
  hadr_t rec;
  // The listing starts at the second record. The loop then reads sizeof rec at a time, so
  // hadr_record_size must equal it or all fields shift.
  std::fseek(in, static_cast<long>(hadr_record_size), SEEK_SET);
  unsigned searched = 0, found = 0;
  long fwd = 0, unknown = 0, nofwd = 0;
  bool titled = false;
  mailheader_t saved = s->mail;
  std::time_t now = nowutc();
  while (std::fread(&rec, sizeof rec, 1, in) == 1) {
    // The strings come straight from disk; forcing their ends keeps the searches and prints below
    // inside the fields.
    rec.haddr[sizeof rec.haddr - 1] = 0;
    rec.rheader[sizeof rec.rheader - 1] = 0;
    for (auto& c : rec.nbcall) c[sizeof c - 1] = 0;
    // An emptied address marks a deleted record (see edit_hadr, option D); it does not count as
    // searched.
    if (!rec.haddr[0]) continue;
    searched++;
    // An empty filter matches everything. Option P limits the search to the address and H to the
    // header; with both, a non-empty filter finds nothing.
    bool match = !f[0] || (!opt('P') && stristr(rec.rheader, f)) || (!opt('H') && std::strstr(rec.haddr, f));
    if (match) {
      found++;
      // Takes the latest update of the occupied slots; 0 means there is none, and the age is then
      // printed as zero.
      std::time_t since = 0;
      for (int i = 0; i < hadr_slots; i++)
        if (rec.nbcall[i][0] && static_cast<std::time_t>(rec.nbupdate[i]) > since) since = rec.nbupdate[i];
      int r = -1;
      if (opt('F')) {
        r = route_of(rec.haddr, "3DA");
        // Counted before the print decision, so the totals include records that C or N hides.
        // Local routes fall under nofwd.
        if (r == route_forward) fwd++;
        else if (r == route_none) unknown++;
        else nofwd++;
      }
      // C leaves only the totals. N shows just the unknown routes and needs F, since r stays -1
      // without it.
      bool print = !opt('C') && (!opt('N') || (opt('F') && r == route_none));
      if (print) {
        if (!titled) putf("Mails Since Address                %s", opt('F') ? "Forward\n" : "Header\n");
        titled = true;
        char d[time_text_size];
        formatduration(static_cast<long>(since ? now - since : 0), 1, d);
        putf("%5ld%5s: %-22s ", static_cast<long>(rec.bulletins) + rec.usermails, d, rec.haddr);
        if (!opt('F')) putf("%1.44s\n", rec.rheader);
        else if (r == route_none) putf("-unknown-\n");
        else if (r == route_forward) putf("%s\n", s->mail.fwdlist);
        else if (r == route_local) putf("-here-\n");
        else putf("???\n");
      }
    }
    // Lets other tasks run during a long scan; a user's stop still passes through the close, the
    // restore and the totals so far.
    t_yield(y_slice);
    if (outbreak()) break;
  }
  s_fclose(in);
  s->mail = saved;
  if (opt('F') && found) putf("%ld fwd, %ld unknown, %ld nofwd, ", fwd, unknown, nofwd);
  putf("%u searched, %u found.\n", searched, found);
}

void edit_hadr(const char* argument) {
  t_setfunc("edit_hadr");
  char address[address_max + 1];
  const char* rest = getword(argument, address, address_max);
  upper_case(address);
  char text[sizeof hadr_t::rheader];
  copy_cut(text, sizeof text, rest);
  hadr_t rec;
  // Record number 0 means not found. Only the first matching option of D, H, A, T takes effect.
  if (unsigned n = find_hadr(address, rec, 0)) {
    if (opt('D')) {
      // The record keeps its place in the file; blank fields alone mark it as deleted.
      rec.haddr[0] = 0;
      rec.rheader[0] = 0;
    } else if (opt('H')) {
      copy_cut(rec.rheader, sizeof rec.rheader, text);
      rec.headerdate = static_cast<uint32_t>(nowutc());
    } else if (opt('A')) {
      copy_cut(rec.haddr, sizeof rec.haddr, address);
      rec.headerdate = static_cast<uint32_t>(nowutc());
    } else if (opt('T')) {
      std::time_t t = parsedate(text);
      // A text that parsedate turns into 0 leaves the old date standing.
      if (t) rec.headerdate = static_cast<uint32_t>(t);
    }
    put_hadr(n, rec);
  } else if (opt('A')) {
    // The 1 asks find_hadr to create the missing record; if that yields 0, nothing is written.
    if (unsigned created = find_hadr(address, rec, 1)) {
      rec.headerdate = static_cast<uint32_t>(nowutc());
      put_hadr(created, rec);
    }
  } else {
    putf("edit_hadr: %s not found.\n", address);
  }
  // Reads the record back, so the sysop sees what was stored.
  show_hadr(address);
}
