// The routing decision: one attempt (weiterleiten4) matches the session's
// mail against the destination table, the full decision (weiterleiten)
// retries with the converted @-address and the addressee's home mailbox;
// the send-time check of a queued mail (fwd_scanheader) with its holds.
#include "forward/routing.h"

#include <cstring>
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "forward/rlines.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/storing.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Decides which partners get a mail, and later whether a queued one may really go. weiterleiten
// calls weiterleiten4 up to three times with different @-addresses; each call empties the
// session's forward line, matches address and addressee against the destination table and turns
// the resulting partner bits into callsigns. fwd_scanheader runs separately on the stored file and
// has check read it from the top, with some refusals recorded as holds. All of this works on
// current_session->mail, so its contents may differ after a call.
constexpr int first_max = 9;              // characters of an address's first component
constexpr int board_match_max = 8;
constexpr int best_callsign = 39;
constexpr long day = 86400;

// The first component of an address (before '.', at most 9 characters),
// cut at '-'.
void first_of(const char* address, char* out) {
  copy_cut(out, first_max + 1, callpart(address));
  cutat(out, '-');
}

bool ends_with(const char* text, const char* tail, std::size_t tlen) {
  std::size_t n = std::strlen(text);
  return tlen <= n && std::memcmp(text + n - tlen, tail, tlen) == 0;
}

// Appends a partner's callsign to the forward line while it stays shorter
// than 168 characters.
void give(char* fwdlist, const char* call) {
  std::size_t n = std::strlen(fwdlist), c = std::strlen(call);
  // The 1 is the separating blank: 160 characters plus a callsign of 6 make exactly 167 and still
  // fit. A callsign without room is dropped silently.
  if (n + c + 1 > static_cast<std::size_t>(fwdline_max)) return;
  std::memcpy(fwdlist + n, call, c);
  fwdlist[n + c] = ' ';
  fwdlist[n + c + 1] = 0;
}

}  // namespace

int weiterleiten4(int mybbsmode, const char* to, int hmode) {
  t_setfunc("weiterleiten");
  session_t* s = current_session;
  if (!s) return route_none;
  mailheader_t& mh = s->mail;
  bool tocall = callvalid(to);
  mh.fwdlist[0] = 0;
  char at[address_max + 1];
  copy_cut(at, sizeof at, mh.at);
  int type = addrkind(at);
  if (at[0] && type == 0) return route_none;
  if (tocall && type == 2) return route_none;
  char first[first_max + 1];
  first_of(at, first);
  // With sendmode 1 an address naming this box counts as none, so the lookup below can supply the
  // addressee's home box instead of the decision ending in route_local.
  if (callvalid(first) && std::strcmp(first, m.boxcall) == 0 && s->sendmode == 1) at[0] = 0;
  if (tocall && (!at[0] || mybbsmode) && forward_hooks.mybbs_lookup) {
    forward_hooks.mybbs_lookup(to, at, sizeof at, mybbsmode);
    if (at[0]) copy_cut(mh.at, sizeof mh.at, at);
  }
  if (!at[0]) return tocall ? route_none : route_local;
  char h[address_max + 1];
  first_of(at, first);
  if (callvalid(first)) {
    if (std::strcmp(first, m.boxcall) == 0) return route_local;
    copy_cut(h, sizeof h, first);
    expand_hadr(h, hmode);
    if (!std::strchr(h, '.'))
      copy_cut(h, sizeof h, at);
    else
      copy_cut(mh.at, sizeof mh.at, h);
    strip_hadr(h);
    // Only the hierarchy stays in at: DB0XYZ.DEU.EU becomes .DEU.EU. The callsign is still in
    // first for the exact match, and h is kept for the wildcard pass.
    const char* dot = std::strchr(h, '.');
    copy_cut(at, sizeof at, dot ? dot : h);
  } else {
    copy_cut(h, sizeof h, at);
  }
  char board[board_match_max + 2] = "";
  if (!tocall) std::snprintf(board, sizeof board, "*%.8s", to);
  // first pass: the longest matching name wins, an exact mailbox callsign always
  int best = 0;
  uint32_t found = 0, boardmask = 0;
  std::size_t atlen = std::strlen(at);
  char name[fwd_dest_name_max + 1];
  int i = 0;
  for (int off = 0; (off = fwddest_next(off, name)) >= 0; i++) {
    uint32_t mask = fwddest.masks[i];
    int len = static_cast<int>(std::strlen(name));
    if (board[0] && mask && std::strcmp(board, name) == 0) boardmask = mask;
    // Only a strictly longer name replaces a match: for .DEU.EU, the name .EU scores 3 and .DEU.EU
    // then 7. A callsign hit scores 39, which shuts out names up to that length.
    if (len > best && mask) {
      if (first[0] && std::strcmp(first, name) == 0) {
        best = best_callsign;
        found = mask;
      } else if (std::strcmp(at, name) == 0) {
        best = len;
        found = mask;
      } else if (static_cast<std::size_t>(len) < atlen && (name[0] == '.' || addrkind(name) == 1) &&
                 ends_with(at, name, static_cast<std::size_t>(len))) {
        best = len;
        found = mask;
      }
    }
    t_yield(y_slice);
  }
  if (!found) {
    cutat(h, '.');
    if (!h[0]) return route_none;
    // second pass: "**" takes everything, "DB*" the callsigns beginning with DB
    std::size_t prefix_best = 0;
    bool any = false;
    i = 0;
    for (int off = 0; (off = fwddest_next(off, name)) >= 0; i++) {
      uint32_t mask = fwddest.masks[i];
      if (std::strcmp(name, "**") == 0) {
        // Ends the search at once and replaces even a prefix match found earlier.
        found = mask;
        break;
      }
      // The search starts at the second character because a leading '*' marks a board name such as
      // *METEO. For DB0XYZ, DB0* (3 characters) beats DB* (2).
      const char* star = name[0] ? std::strchr(name + 1, '*') : nullptr;
      if (star) {
        std::size_t plen = static_cast<std::size_t>(star - name);
        if ((!any || plen > prefix_best) && std::strncmp(h, name, plen) == 0) {
          prefix_best = plen;
          found = mask;
          any = true;
        }
      }
      t_yield(y_slice);
    }
    if (!found) return route_none;
  }
  for (int p = 0; p < fwdpartner_count; p++) {
    uint32_t bit = 1u << p;
    if (found & bit) {
      // A mail to a callsign goes to the matched partners. For a bulletin, the board entry
      // includes a partner with option R and excludes one without: if *METEO is set for both, only
      // the R partner gets METEO.
      bool r_option = fwdpartners[p].options & fwdopt('R');
      if (tocall || (r_option && (boardmask & bit)) || (!r_option && !(boardmask & bit)))
        give(mh.fwdlist, fwdpartners[p].call);
    }
    t_yield(y_slice);
  }
  return mh.fwdlist[0] ? route_forward : route_none;
}

// A successful attempt leaves the address that worked in the mail. After failure the address is
// put back to what the first attempt left, which may already be expanded. An address of kind 0
// ends the search after one attempt.
int weiterleiten(int mybbsmode, const char* to) {
  session_t* s = current_session;
  if (!s) return route_none;
  mailheader_t& h = s->mail;
  int level = static_cast<int>(m.hadrstore);
  int r = weiterleiten4(mybbsmode, to, level);
  if (r != route_none || addrkind(h.at) == 0) return r;
  char saved[sizeof h.at];
  std::memcpy(saved, h.at, sizeof saved);
  convat(h.at);
  if (std::strcmp(saved, h.at) != 0) {
    r = weiterleiten4(mybbsmode, to, level + 1);
    if (r != route_none) return r;
  }
  std::memcpy(h.at, saved, sizeof saved);
  user_view u;
  if (callvalid(to) && load_user_view(to, u) && u.mybbs[0]) {
    copy_cut(h.at, sizeof h.at, u.mybbs);
    r = weiterleiten4(mybbsmode, to, level + 1);
    if (r != route_none) return r;
    std::memcpy(h.at, saved, sizeof saved);
  }
  return route_none;
}

namespace {

// Records a hold with a notice to the sender and writes the mail's flags.
void hold(char mark, const char* reason) {
  current_session->mail.flags[fl_hold] = mark;
  add_hold(reason, 1);
  writemailflags();
}

bool may_get_binary(const fwdpartner& p, int personal) {
  if (forward_hooks.sid_binary && forward_hooks.sid_binary(personal)) return true;
  return fwdpartnerindex(p.call) >= 0 && (p.options & fwdopt('I'));
}

// The file is read strictly from the top: header, forward line, two skipped lines, then the R:
// lines, so the reads must keep this order. A refusal returns 0, and some also set a hold.
int check(std::FILE* f, const fwdpartner& partner) {
  session_t* s = current_session;
  mailheader_t& h = s->mail;
  char line[header_line_max + 1];
  if (mailfile_line(f, line, sizeof line) < 0) return 0;
  mbsend_parse(line, parse_stored);
  bool personal = s->personal;
  bool neutral = h.flags[fl_hold] == '!';
  if ((partner.options & fwdopt('B')) && partner.maxsize >= fwd_maxsize_min && partner.maxsize < h.size) {
    // Notice and hold go together: without permission or a genmail hook the mail is refused but
    // stays unmarked, so a later check can still send the notice.
    if (neutral && notice_allowed() && intake_hooks.genmail) {
      char header[160], text[80];
      std::snprintf(header, sizeof header, "SP %s @ %s < %s Mail at %s\n", h.to, h.at, h.from, m.boxaddress);
      std::snprintf(text, sizeof text, "Message too large, no forward to %s.\n", partner.call);
      intake_hooks.genmail(header, text);
      hold('S', "too large");
    }
    return 0;
  }
  bool binary = h.binoffset != 0;
  if (binary && !may_get_binary(partner, personal)) {
    if (personal && neutral) hold('B', "no binary fwd");
    return 0;
  }
  if (!personal && std::strcmp(h.fwdfrom, partner.call) == 0) return 0;
  if (binary && !personal && (partner.options & fwdopt('K'))) return 0;
  if (binary && personal && (partner.options & fwdopt('L'))) {
    hold('K', "no bin fwd");
    return 0;
  }
  char cont = h.flags[fl_cont];
  if (cont == '6' || cont == '7') {
    if (!personal && (partner.options & fwdopt('M'))) return 0;
    if (personal && (partner.options & fwdopt('N'))) {
      hold('M', "no 7plus fwd");
      return 0;
    }
  }
  if (!personal && !h.bid[0]) {
    trace(trace_serious, "scanheader", "bid missing %s>%s", h.from, h.to);
    hold('E', "no bid");
    return 0;
  }
  char fwdline[header_line_max + 1];
  if (mailfile_line(f, fwdline, sizeof fwdline) < 0 || fwdline[0] == '*') return 0;
  if (mailfile_line(f, line, sizeof line) < 0 || mailfile_line(f, line, sizeof line) < 0) return 0;
  rline_summary r = rline_scan(f, personal);
  // A bulletin may carry one line of this box, a personal mail three; one more counts as a loop.
  // Only the personal mail is held, while the bulletin is refused without a record.
  if (neutral && r.own > (personal ? 3 : 1)) {
    if (!personal) return 0;
    trace(trace_log, "scanheader", "loop %s>%s @ %s", h.from, h.to, h.at);
    hold('L', "fwd loop");
    return 0;
  }
  // With oldestfwd at 30, a bulletin whose age lies more than 30 * 86400 = 2592000 seconds back is
  // refused.
  if (r.age < nowutc() - static_cast<long>(m.oldestfwd) * day) {
    trace(trace_log, "scanheader", "too old %s>%s $%s", h.from, h.to, h.bid);
    return 0;
  }
  return 1;
}

}  // namespace

// f is closed here even without a session, so the caller must not use or close it afterwards.
int fwd_scanheader(std::FILE* f, const fwdpartner& partner) {
  t_setfunc("scanheader");
  int rc = current_session ? check(f, partner) : 0;
  s_fclose(f);
  return rc;
}
