// The white pages coming in: scan_wp reads a stored white-pages mail of a
// partner line by line into the home-mailbox store (through the user
// settings), the address database (B entries) and remote erases; remerase
// carries out an erase message and passes it on once.
#include "forward/whitepages.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include "forward/bid.h"
#include "forward/fwd_int.h"
#include "forward/hadr.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/erase.h"
#include "store/header.h"
#include "store/reading.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int mail_head_lines = 6;         // header, forward line, readers, subject, R: lines
constexpr int mail_line_max = 255;
constexpr int entry_min = 6;
constexpr long day = 86400;

enum class wp_form { none, fbb, w };

// Which form the stored mail is read in. A white-pages mail comes from a
// box forward session (its @-address named this mailbox and was cleared by
// intake), or is a sysop's own mail to this mailbox in the FBB form.
wp_form form_of(const session_t* s) {
  const mailheader_t& h = s->mail;
  bool partner = s->sendmode == 1 && !h.at[0];
  bool sysop_feed = s->sendmode == 0 && s->sysop && std::strcmp(s->via, "Import") != 0 && h.fwdfrom[0] &&
                    std::strcmp(h.from, h.fwdfrom) == 0 && isowncall(h.at) == 1;
  if (!partner && !sysop_feed) return wp_form::none;
  bool w = partner && partner_has('W');
  if (std::strcmp(h.to, "WP") == 0 && !w) return wp_form::fbb;
  if (std::strcmp(h.to, "W") == 0 && w) return wp_form::w;
  return wp_form::none;
}

// A mail line of at most mail_line_max characters; a longer one is skipped
// whole (ok false). false at the end.
bool read_line(std::FILE* f, char* line, bool& ok) {
  bool cut;
  if (readline_bounded(f, line, mail_line_max + 1, &cut) < 0) return false;
  ok = !cut;
  cutline(line);
  return true;
}

// The name and home mailbox of an M entry or "On" line.
void take_home(const wpentry& e, std::time_t time, const char* setby, long hops) {
  if (e.name[0] && e.name[0] != '?' && forward_hooks.set_name) forward_hooks.set_name(e.call, e.name);
  if (forward_hooks.set_mybbs)
    forward_hooks.set_mybbs(e.call, e.mybbs, time, e.bid, setby, static_cast<int>(hops), e.name);
}

struct scan_counts {
  int used = 0, cserrors = 0, invalid = 0;
};

// One W-form line; false when a version line ends the reading.
bool w_entry(const char* line, scan_counts& n) {
  session_t* s = current_session;
  char digits[3] = {line[0], line[1], 0};
  char* end;
  unsigned long sum = std::strtoul(digits, &end, 16);
  if (*end || line[2] != ' ' || sum != wpsum(line + 3)) {
    trace(trace_report, "scan_wp", "cs  err");
    n.cserrors++;
    return true;
  }
  const char* fields = line[4] == ' ' ? line + 5 : "";
  bool valid = false;
  switch (line[3]) {
    case 'V': {
      long version = std::atol(fields);
      return version > 0 && version <= wp_version;
    }
    case 'B': {
      hadr_wp b;
      valid = wpparse_b(fields, b);
      if (valid && wpupdate_hadr(b) > 0) put_bline(b);
      break;
    }
    case 'M': {
      wpentry e;
      valid = wpparse_m(fields, e);
      if (valid) take_home(e, e.time, e.setby, e.hops);
      break;
    }
    case 'E': {
      wperase e;
      valid = wpparse_e(fields, e);
      if (valid) remerase(e.area, e.ebid, e.from, e.tbid, s->call, e.by, e.hops, e.text);
      break;
    }
    default: valid = true;   // an entry of a later format: left alone
  }
  if (valid) {
    n.used++;
  } else {
    n.invalid++;
    trace(trace_report, "scan_wp", "invalid %.60s", line);
  }
  return true;
}

}  // namespace

int wpparse_fbb(const char* line, wpentry& e) {
  if (!wpparse_on(line, e)) return 0;
  copy_cut(e.bid, sizeof e.bid, newbid());
  return 1;
}

// scan_wp:
// 1. Only a white-pages mail of a partner (form_of) is read; it is erased
//    with the letter W first, so that it is read once.
// 2. The six lines of the mail head are skipped; of the rest only lines
//    with a blank as third character and at least six characters count.
// 3. W form: the checksum, then the entry (V, B, M, E); FBB form: "On"
//    lines. A line with a wrong checksum is dropped and counted; an invalid
//    one is logged and changes nothing.
void scan_wp() {
  t_setfunc("scan_wp");
  session_t* s = current_session;
  if (!s) return;
  wp_form form = form_of(s);
  if (form == wp_form::none) return;
  markerased(erase_processed, 0);
  trace(trace_report, "scan_wp", "scan %s", s->mailpath);
  std::FILE* f = s_fopen(s->mailpath, "srt");
  if (!f) return;
  char line[mail_line_max + 2];
  bool whole = true;
  int skipped = 0;
  while (skipped < mail_head_lines && read_line(f, line, whole)) skipped++;
  scan_counts n;
  bool go_on = true;
  while (go_on && read_line(f, line, whole)) {
    if (whole && std::strlen(line) >= entry_min && line[2] == ' ') {
      if (form == wp_form::w) {
        go_on = w_entry(line, n);
      } else {
        wpentry e;
        if (wpparse_fbb(line, e)) {
          take_home(e, e.time - day, "WP", 1);
          n.used++;
        } else {
          n.invalid++;
        }
      }
    }
    t_yield(y_slice);
  }
  s_fclose(f);
  trace(trace_report, "scan_wp", "%d used, %d invalid, %d checksum errors", n.used, n.invalid, n.cserrors);
}

// remerase:
// 1. An erase without a bulletin BID, or from a sender that is no
//    callsign, changes nothing.
// 2. An erase message seen for the first time is recorded ("E/M") and
//    passed on: the m line for "$EM", the E entry for "$WP".
// 3. In every case the bulletin with that BID is erased with the letter L,
//    under the checks of markerased on the requesting mailbox (from) and
//    the remerase parameter. A personal mail, or a mail whose header
//    carries another BID, is left alone.
void remerase(const char* area, const char* ebid, const char* from, const char* tbid, const char* exclude,
              const char* by, long hops, const char* text) {
  t_setfunc("remerase");
  session_t* s = current_session;
  char target[bid_length + 1], erase[bid_length + 1], sender[call_size];
  getword(tbid ? tbid : "", target, bid_length);
  upper_case(target);
  copy_cut(sender, sizeof sender, from ? from : "");
  upper_case(sender);
  if (!s || !target[0]) return;
  if (!callvalid(sender)) {
    trace(trace_report, "remerase", "sender %.10s ($%s)", sender, target);
    return;
  }
  copy_cut(erase, sizeof erase, ebid ? ebid : "");
  if (erase[0] && !bidlookup(erase) && !bidtmpbusy(erase)) {
    bidrein(erase, "E/M");
    char line[160];
    std::snprintf(line, sizeof line, "E @ %s < %s $%s %s", area, sender, erase, target);
    add_emfile(line, exclude, 'm', "E", "$EM");
    put_eline(area, sender, erase, target, by, hops, text);
  }
  char lookup[bid_length + 1];
  copy_cut(lookup, sizeof lookup, target);
  const char* known = bidlookup(lookup);
  char file[bid_file_length + 1] = "";
  if (known) copy_cut(file, sizeof file, known);
  if (!file[0] || std::strcmp(file, "E/M") == 0 || !std::strchr(file, '/')) {
    trace(trace_report, "remerase", "not found %s", target);
    return;
  }
  mail_context saved;
  save_context(saved);
  char board[bid_file_length + 1];
  copy_cut(board, sizeof board, file);
  cutat(board, '/');
  if (setfullpath(file)) {
    s->personal = callvalid(board);
    bool bulletin = !s->personal && scanheader() && strcasecmp(s->mail.bid, target) == 0;
    if (!bulletin) {
      trace(trace_report, "remerase", "%s ($%s) is no bulletin of that BID", file, target);
    } else {
      trace(trace_report, "remerase", "%s ($%s)", file, target);
      markerased(erase_remote, 0, sender);
    }
  }
  restore_context(saved);
}
