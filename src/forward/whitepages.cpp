// The white pages going out: the m and w queue lines (add_emfile and the
// entries put_mybbs_lines, put_bline, put_eline, the erase message of a
// bulletin erased here), and the white-pages mail
// gen_wpmail builds from a partner's w queue (temp/<name>.imp, imported as
// a mail to "WP" or "W" at the partner).
#include "forward/whitepages.h"

#include <strings.h>
#include <cstring>
#include "forward/bid.h"
#include "forward/fwd_int.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "store/reading.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int entry_max = wp_entry_max;
constexpr int wline_size = entry_max + 8;  // an entry with its checksum and line feed
constexpr int wline_min = 20;              // shorter w queue lines are skipped
constexpr int wline_read = 299;
constexpr int area_max = 14;               // the area of an erase started here

// A queue line of the w file is read whole: the rest of a longer one is
// skipped, so that the next read starts on the next line.
bool read_wline(std::FILE* f, char* line) {
  if (readline_bounded(f, line, wline_read + 1) < 0) return false;
  cutline(line);
  line[wp_line_max] = 0;
  return true;
}

// The "On" line of an M entry of the w queue for a partner without W; 0
// when the entry is invalid or its home mailbox has no hierarchical address.
int fbb_line(const char* wline, char* out, std::size_t size) {
  if (std::strlen(wline) < 6 || wline[3] != 'M') return 0;
  wpentry e;
  if (!wpparse_m(wline + 5, e)) return 0;
  replacechar(e.name, ' ', '-');
  expand_hadr(e.mybbs, 2);
  if (!std::strchr(e.mybbs, '.')) return 0;
  char date[time_text_size];
  formattime(e.time - localoffset(), style_yymmdd, date);
  std::snprintf(out, size, "On %s %s/U @ %s zip %s %s %s\n", date, e.call, e.mybbs, e.zip, e.name, e.location);
  return 1;
}

}  // namespace

// add_emfile: routing decides the partners as for a bulletin to `to` at
// `at`; the session's current mail is left as it was.
void add_emfile(const char* line, const char* exclude, char kind, const char* to, const char* at) {
  t_setfunc("add_emfile");
  session_t* s = current_session;
  if (!s) return;
  mail_context saved;
  save_context(saved);
  copy_cut(s->mail.at, sizeof s->mail.at, at);
  s->mail.fwdlist[0] = 0;
  weiterleiten(0, to);
  char list[fwdlist_max + 1];
  copy_cut(list, sizeof list, s->mail.fwdlist);
  restore_context(saved);
  char text[wline_size];
  std::snprintf(text, sizeof text, "%s\n", line);
  const char* rest = list;
  char call[call_size];
  while (*rest) {
    rest = getword(rest, call, callsign_max);
    if (!call[0]) break;
    if (fwdpartnerindex(call) < 0 || strcasecmp(call, exclude) == 0 || stristr(line, call)) continue;
    char name[64];
    queuename(kind, call, name, sizeof name);
    queue_append(name, text, "add_emfile");
    t_yield(y_slice);
  }
}

void put_mybbs_lines(const wpentry& e) {
  t_setfunc("put_mybbs_lines");
  session_t* s = current_session;
  // the BID is recorded, so that the information is not taken twice when it
  // comes back
  char bid[bid_length + 1];
  copy_cut(bid, sizeof bid, e.bid);
  if (bid[0] && !bidlookup(bid)) bidrein(bid, "E/M");
  char line[wline_size];
  std::snprintf(line, sizeof line, "M @ THEBOX < %s $%s %s %lld", e.call, e.bid, e.mybbs,
                static_cast<long long>(e.time));
  add_emfile(line, s ? s->call : "", 'm', "M", "$EM");
  wpline_m(e, line, sizeof line);
  cutline(line);
  add_emfile(line, s ? s->call : "", 'w', "M", "$WP");
}

void put_bline(const hadr_wp& record) {
  t_setfunc("put_bline");
  hadr_wp b = record;
  b.hops++;
  char line[wline_size];
  wpline_b(b, line, sizeof line);
  cutline(line);
  session_t* s = current_session;
  add_emfile(line, s ? s->call : "", 'w', "B", "$WP");
}

void put_eline(const char* area, const char* from, const char* ebid, const char* tbid, const char* by,
               long hops, const char* text) {
  t_setfunc("put_eline");
  wperase e{};
  copy_cut(e.area, sizeof e.area, area);
  copy_cut(e.from, sizeof e.from, from);
  copy_cut(e.ebid, sizeof e.ebid, ebid);
  copy_cut(e.tbid, sizeof e.tbid, tbid);
  copy_cut(e.by, sizeof e.by, by);
  e.hops = hops + 1;
  copy_cut(e.text, sizeof e.text, text);
  char line[wline_size];
  wpline_e(e, line, sizeof line);
  cutline(line);
  session_t* s = current_session;
  add_emfile(line, s ? s->call : "", 'w', "E", "$WP");
}

void erase_message(char letter, const char* bid, const char* at) {
  t_setfunc("erase_message");
  session_t* s = current_session;
  char ebid[bid_length + 1];
  copy_cut(ebid, sizeof ebid, newbid());
  if (!ebid[0] || !bid[0]) return;
  bidrein(ebid, "E/M");
  char line[entry_max];
  std::snprintf(line, sizeof line, "E @ THEBOX < %s $%s %s", m.boxcall, ebid, bid);
  add_emfile(line, s ? s->call : "", 'm', "E", "THEBOX");
  char area[area_max + 1];
  copy_cut(area, sizeof area, at);
  cutat(area, '.');
  if (!area[0]) std::strcpy(area, "THEBOX");
  char text[4] = {'#', letter, 0};
  put_eline(area, m.boxcall, ebid, bid, s ? s->call : m.boxcall, 0, text);
}

void put_own_wp(std::FILE* f) {
  char entry[entry_max], line[wline_size];
  std::snprintf(entry, sizeof entry, "V %d", wp_version);
  wpline(entry, line, sizeof line);
  std::fputs(line, f);
  // the link address: the second own callsign, or the only one
  const char* link = m.mycall_count > 1 ? m.mycall[1] : m.mycall[0];
  std::snprintf(entry, sizeof entry, "B %s %d 0 %s AX25 %s %lld 1", m.boxaddress, wp_version, m.sysopcall, link,
                static_cast<long long>(nowutc()));
  wpline(entry, line, sizeof line);
  std::fputs(line, f);
}

// gen_wpmail:
// 1. Not while purge or reorganisation runs, and only in the partner's
//    bulletin hours.
// 2. The boards "WP" and "W" exist afterwards.
// 3. A w queue over 200000 bytes is discarded; one of at most 4000 bytes
//    waits for the 12-hour interval.
// 4. The m queue is dropped: the w queue carries the same news.
// 5. The mail: "SP WP@<call>" with "On" lines for a partner without W in
//    its SID, else "SP W@<call> #4" with the own entries and the w lines.
// 6. Imported when a line of the queue went into it; the queue is deleted.
void gen_wpmail(const char* call) {
  t_setfunc("gen_wpmail");
  int index = fwdpartnerindex(call);
  if (index < 0 || s_islocked("purgereorg") || !isforwardtime(call, fwdkind_bulletin)) return;
  mkboard("/", "WP", 1);
  mkboard("/", "W", 1);
  fwdpartner& p = fwdpartners[index];
  char w[64], mq[64];
  queuename('w', call, w, sizeof w);
  queuename('m', call, mq, sizeof mq);
  long long waiting = filesize(w);
  if (waiting > wp_queue_max) {
    trace(trace_log, "gen_wpmail", "%s discarded (%lld bytes)", w, waiting);
    s_unlink(w);
    waiting = 0;
  }
  std::time_t now = nowutc();
  if (waiting <= wp_waiting_max && now - p.lastwp <= wp_interval) return;
  if (!isforwardtime(call, fwdkind_bulletin)) return;
  std::FILE* in = s_fopen(w, "srt");
  if (!in) return;
  p.lastwp = now;
  s_unlink(mq);
  std::string name = temp_mailname(".imp");
  std::FILE* out = s_fopen(name.c_str(), "swt");
  if (!out) {
    trace(trace_serious, "gen_wpmail", "fopen %s", name.c_str());
    s_fclose(in);
    return;
  }
  bool w_form = partner_has('W');
  if (w_form)
    std::fprintf(out, "SP W@%s #4\nWP Update\n", p.call);
  else
    std::fprintf(out, "SP WP@%s\nWP Update\n", p.call);
  trace(trace_report, "gen_wpmail", "%s type %s", p.call, w_form ? "w" : "fbb");
  if (w_form) put_own_wp(out);
  int written = 0;
  char line[wline_read + 1], on[wline_size];
  while (read_wline(in, line)) {
    if (std::strlen(line) >= wline_min) {
      if (w_form) {
        std::fprintf(out, "%s\n", line);
        written++;
      } else if (fbb_line(line, on, sizeof on)) {
        std::fputs(on, out);
        written++;
      }
    }
    t_yield(y_slice);
  }
  s_fclose(in);
  std::fputs("\nnnnn\nimpdel\n", out);
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  s_fclose(out);
  // the queue goes once its lines are on their way; a mail that could not
  // be written or imported leaves it for the next session
  if (written && !(ok && forward_hooks.import && forward_hooks.import(name.c_str()) >= 0)) {
    trace(trace_serious, "gen_wpmail", "import %s failed", name.c_str());
    s_unlink(name.c_str());
    return;
  }
  s_unlink(w);
  if (!written) s_unlink(name.c_str());
}
