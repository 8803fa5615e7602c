// The forward configuration: fwd.vrn (with its sample when missing), the
// partner table ("*fwd") and the destination table ("*fds" names, "*fid"
// masks) built by initfwdlist, the temporary partner records of sessions
// whose callsign is not configured, and the listings DIR PATH and DIR
// DESTINATIONS.
#include "forward/fwdconfig.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "forward/hooks.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

fwdpartner* fwdpartners = nullptr;
int fwdpartner_count = 0;
fwddest_table fwddest{};
forward_hooks_t forward_hooks{};

namespace {

// One letter for each UTC hour, read by isforwardtime: the 'P' at index 1 also allows polling from
// 01:00 to 01:59.
constexpr const char* all_hours = "APAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* every_hour = "AAAAAAAAAAAAAAAAAAAAAAAA";
constexpr int list_width = 78;

// Temporary partner records of forward sessions whose callsign is not in
// the table, one per task slot.
fwdpartner session_partner[task_slots];

bool user_attached() { return own_session() != nullptr; }

// Reports to the log and, when a user is attached, to the user.
void tell(int level, const char* user_text, const char* log_format, int a, int b) {
  trace(level, "initfwdlist", log_format, a, b);
  if (user_attached()) putf(user_text, "initfwdlist", a, b);
}

void tell_text(int level, msg_text number) {
  trace(level, "initfwdlist", "%s", ms(number));
  if (user_attached()) putf("%s", ms(number));
}

void write_sample() {
  std::FILE* f = s_fopen("fwd.vrn", "swt");
  if (!f) {
    trace(trace_serious, "initfwdlist", "open fwd.vrn");
    if (user_attached()) putf(ms(text_cannot_open), "fwd.vrn");
    return;
  }
  std::fputs(";sample fwd file\n;\n;N0BBS - N0BBS-8 N0DIG-2\n;     N0BBS $WP\n;\n", f);
  s_fclose(f);
  trace(trace_log, "initfwdlist", "sample fwd.vrn generated");
}

// 1 added (or already there), 0 the table is full.
int add_dest(const char* name, int partner) {
  char existing[fwd_dest_name_max + 1];
  int i = 0;
  for (int off = 0; (off = fwddest_next(off, existing)) >= 0; i++)
    if (std::strcmp(existing, name) == 0) {
      // A mask has 32 bits, so fwd_partners_max must not exceed 32.
      fwddest.masks[i] |= 1u << partner;
      return 1;
    }
  int len = static_cast<int>(std::strlen(name));
  // The + 1 and >= leave room for the blank and the closing zero. Adding CC to "AA BB " (length 6)
  // gives "AA BB CC ", length 9 and masks[2].
  if (fwddest.count >= fwd_dests_max || fwddest.length + len + 1 >= fwd_destlen_max) return 0;
  std::memcpy(fwddest.names + fwddest.length, name, static_cast<std::size_t>(len));
  fwddest.length += len;
  fwddest.names[fwddest.length++] = ' ';
  fwddest.names[fwddest.length] = 0;
  fwddest.masks[fwddest.count++] = 1u << partner;
  return 1;
}

// Splits at blanks and commas; returns the token count.
int tokens_of(char* line, char* tokens[fwd_tokens_max]) {
  // The tokens point into line, whose separators become zeros, so line must outlive them. Words
  // beyond fwd_tokens_max are dropped.
  int n = 0;
  char* p = line;
  while (*p && n < fwd_tokens_max) {
    while (*p == ' ' || *p == ',' || *p == '\t') p++;
    if (!*p) break;
    tokens[n++] = p;
    while (*p && *p != ' ' && *p != ',' && *p != '\t') p++;
    if (*p) *p++ = 0;
  }
  return n;
}

// After stop the entries loaded so far stay in use; after error initfwdlist empties the tables.
enum class line_result { ok, error, stop };

line_result partner_line(char** tok, int n) {
  if (std::strlen(tok[0]) > 6 || (!callvalid(tok[0]) && std::strcmp(tok[0], "DUMMY") != 0))
    return line_result::error;
  if (fwdpartner_count >= fwd_partners_max) {
    tell_text(trace_serious, text_partners_full);
    return line_result::stop;
  }
  fwdpartner& p = fwdpartners[fwdpartner_count];
  // Filled in place but counted only at the end, so a line refused halfway leaves no visible
  // partner.
  p = fwdpartner{};
  copy_cut(p.call, sizeof p.call, tok[0]);
  if (n > 1) {
    if (std::strlen(tok[1]) == fwd_times_len)
      copy_cut(p.times, sizeof p.times, tok[1]);
    else if (tok[1][0] == '-')
      copy_cut(p.times, sizeof p.times, all_hours);
    else
      return line_result::error;
  }
  std::size_t len = 0;
  for (int i = 2; i < n; i++) {
    std::size_t t = std::strlen(tok[i]);
    if (t > fwd_path_token_max || len + t + 1 >= fwd_path_size) return line_result::error;
    std::memcpy(p.path + len, tok[i], t);
    len += t;
    p.path[len++] = ' ';
    p.path[len] = 0;
  }
  // A partner with a path gets linkstate 1, for which isforwardtime returns 2 instead of 1.
  if (p.path[0]) {
    p.linkstate = 1;
    p.ssid = static_cast<int>(m.fwdssid);
  }
  // The box's own call and DUMMY get a partner record but no destination entry from this line.
  if (std::strcmp(p.call, m.boxcall) != 0 && std::strcmp(p.call, "DUMMY") != 0 &&
      !add_dest(p.call, fwdpartner_count)) {
    p = fwdpartner{};
    tell_text(trace_serious, text_destinations_full);
    return line_result::stop;
  }
  fwdpartner_count++;
  return line_result::ok;
}

// A continuation line belongs to the partner read last, so one before any partner is an error.
line_result dest_line(char** tok, int n) {
  if (!fwdpartner_count) return line_result::error;
  int partner = fwdpartner_count - 1;
  fwdpartner& p = fwdpartners[partner];
  for (int i = 0; i < n; i++) {
    char name[fwd_dest_name_max + 1];
    copy_cut(name, sizeof name, tok[i]);
    strip_hadr(name);
    if (!name[0]) continue;
    if (name[0] == '-' && name[1] >= 'A' && name[1] <= 'Z') {
      p.options |= fwdopt(name[1]);
      // "-B5000" sets option B and maxsize 5000; a negative result from readnum is stored as 0.
      if (name[1] == 'B') {
        const char* q = name + 2;
        long v = readnum(&q);
        p.maxsize = v < 0 ? 0 : v;
      }
    } else if (!add_dest(name, partner)) {
      tell_text(trace_serious, text_destinations_full);
      // Only the rest of this line is lost: loading goes on, and later partners can still join
      // names already in the table.
      return line_result::ok;
    }
  }
  return line_result::ok;
}

// Each table is allocated once and kept across reloads, so pointers to partner records stay valid
// while their contents change.
void allocate() {
  if (!fwddest.masks) {
    fwddest.masks = static_cast<uint32_t*>(t_malloc(fwd_dest_slots * sizeof(uint32_t), "*fid"));
    if (!fwddest.masks) trace(trace_abort, "initfwdlist", "no dest_idx");
  }
  if (!fwdpartners) {
    fwdpartners = static_cast<fwdpartner*>(t_malloc(fwd_partner_slots * sizeof(fwdpartner), "*fwd"));
    if (!fwdpartners) trace(trace_abort, "initfwdlist", "no fp");
  }
  if (!fwddest.names) {
    fwddest.names = static_cast<char*>(t_malloc(fwd_destlen_max, "*fds"));
    if (!fwddest.names) trace(trace_abort, "initfwdlist", "no boxdest");
  }
}

void clear_tables() {
  std::memset(fwddest.masks, 0, fwd_dest_slots * sizeof(uint32_t));
  for (int i = 0; i < fwd_partner_slots; i++) fwdpartners[i] = fwdpartner{};
  fwddest.names[0] = 0;
  fwddest.count = fwddest.length = 0;
  fwdpartner_count = 0;
}

// Reads one line of at most fwd_line_max characters; the rest of a longer
// line is skipped. false at the end of the file.
bool read_line(std::FILE* f, char* line) {
  if (readline_bounded(f, line, fwd_line_max + 1) < 0) return false;
  cutline(line);
  return true;
}

}  // namespace

// Start at offset 0 and pass each result back in until it is -1. With "AA BB " the calls return 3
// (AA), 6 (BB) and -1. A name too long for out is cut there, yet the result steps over all of it.
int fwddest_next(int offset, char* out) {
  if (!fwddest.names || offset < 0 || offset >= fwddest.length) return -1;
  const char* p = fwddest.names + offset;
  const char* blank = std::strchr(p, ' ');
  int len = blank ? static_cast<int>(blank - p) : static_cast<int>(std::strlen(p));
  if (len > fwd_dest_name_max) len = fwd_dest_name_max;
  std::memcpy(out, p, static_cast<std::size_t>(len));
  out[len] = 0;
  return offset + (blank ? static_cast<int>(blank - p) + 1 : static_cast<int>(std::strlen(p)));
}

void initfwdlist() {
  t_setfunc("initfwdlist");
  allocate();
  if (!fwdpartners || !fwddest.masks || !fwddest.names) return;
  // Cleared before the file is opened, so a missing file means an empty configuration, not the
  // previous one.
  clear_tables();
  std::FILE* f = s_fopen("fwd.vrn", "srt");
  if (!f) {
    write_sample();
    return;
  }
  char line[fwd_line_max + 2];
  int number = 0;
  while (read_line(f, line)) {
    number++;
    cutat(line, ';');
    if (std::strlen(line) <= 2) continue;
    bool continuation = line[0] == ' ' || line[0] == '\t';
    // fwdpartnerindex and add_dest compare case exactly, so the tables are filled from upper-case
    // text.
    upper_case(line);
    char* tok[fwd_tokens_max];
    int n = tokens_of(line, tok);
    if (!n) continue;
    line_result r = continuation ? dest_line(tok, n) : partner_line(tok, n);
    if (r == line_result::stop) break;
    if (r == line_result::error) {
      s_fclose(f);
      clear_tables();
      tell(trace_serious, "%s: line %d error.\n", "line %d error", number, 0);
      return;
    }
  }
  s_fclose(f);
  tell(trace_report, "%s: %d partners, %d destinations.\n", "%d partners, %d destinations",
       fwdpartner_count, fwddest.count);
}

int fwdpartnerindex(const char* call) {
  if (!fwdpartners || !call || !*call || std::strcmp(call, "DUMMY") == 0) return -1;
  for (int i = 0; i < fwdpartner_count; i++)
    if (std::strcmp(fwdpartners[i].call, call) == 0) return i;
  return -1;
}

// Never returns null. An SSID is cut off first, so "AB1-2" finds AB1.
fwdpartner* fpara() {
  session_t* s = current_session;
  char call[call_size];
  copy_cut(call, sizeof call, s ? s->call : "");
  cutat(call, '-');
  int i = fwdpartnerindex(call);
  if (i >= 0) return &fwdpartners[i];
  // Any unlisted call with sendmode 0 shares the first record, which is an empty one when no
  // partner is loaded.
  if (s && s->sendmode == 0 && fwdpartners) return &fwdpartners[0];
  fwdpartner& p = session_partner[current_id >= 0 ? current_id % task_slots : 0];
  // Rebuilt on each call that gets this far, so changes made through an earlier pointer are lost.
  p = fwdpartner{};
  copy_cut(p.call, sizeof p.call, call);
  if (forward_hooks.user_path) {
    char path[40] = "";
    forward_hooks.user_path(call, path);
    if (!(path[0] == 1 && path[1] == 0)) copy_cut(p.path, sizeof p.path, path);
  }
  copy_cut(p.times, sizeof p.times, every_hour);
  p.linkstate = 1;
  p.ssid = static_cast<int>(m.fwdssid);
  if (s && s->sendmode == 1) trace(trace_fatal, "fpara", "%s unknown fwd params", call);
  return &p;
}

int isforwardtime(const char* call, int kind) {
  if (!fwdpartners || !call) return 0;
  for (int i = 0; i < fwdpartner_count; i++) {
    fwdpartner& p = fwdpartners[i];
    if (strcasecmp(p.call, call) != 0) continue;
    if (std::strlen(p.times) < fwd_times_len) return 0;
    // At 13:20 UTC the day is 48000 seconds old and 48000 / 3600 = 13, so times[13] applies.
    char c = p.times[(nowutc() % seconds_per_day) / 3600];
    bool allowed = kind == fwdkind_poll ? c == 'P' : c == 'A' || c == 'P' || (kind == fwdkind_personal && c == 'U');
    if (!allowed) return 0;
    return p.linkstate == 1 ? 2 : 1;
  }
  return 0;
}

// Drops trailing address parts shared with m.boxaddress. The match runs by character, so the cut
// moves on to the next dot to spare a part that only ends alike: with own X.AB.EU, Y.CB.EU shares
// "B.EU" and becomes Y.CB. A name equal to the own address keeps its first part.
void strip_hadr(char* s) {
  const char* own = m.boxaddress;
  int i = static_cast<int>(std::strlen(s));
  int j = static_cast<int>(std::strlen(own));
  while (i > 0 && j > 0 && s[i - 1] == own[j - 1]) {
    i--;
    j--;
  }
  // i: the position after the last unequal character of s (0 when all equal)
  if (i == static_cast<int>(std::strlen(s))) return;   // no common trailing characters
  char* dot = std::strchr(s + i, '.');
  if (dot) *dot = 0;
}

void printfwdlist(const char* filter) {
  t_setfunc("printfwdlist");
  if (!fwdpartners) return;
  session_t* s = current_session;
  for (int i = 0; i < fwdpartner_count; i++) {
    fwdpartner& p = fwdpartners[i];
    if (*filter && !stristr(p.call, filter)) continue;
    if (s && outbreak()) break;
    putf("\n; BBS  012345678901234567890123 Path\n");
    putf("%-6s %s %s", p.call, p.times, p.path);
    if (p.options) {
      putf("\n");
      for (char c = 'A'; c <= 'Z'; c++) {
        if (!(p.options & fwdopt(c))) continue;
        putf(" -%c", c);
        if (c == 'B') putf("%ld", p.maxsize);
      }
    }
    putf("\n");
    int col = 0;
    char name[fwd_dest_name_max + 1];
    int d = 0;
    for (int off = 0; (off = fwddest_next(off, name)) >= 0; d++) {
      if (!(fwddest.masks[d] & (1u << i))) continue;
      int len = static_cast<int>(std::strlen(name)) + 1;
      // len includes the leading blank; testing col first avoids an empty line before the first
      // name.
      if (col && col + len > list_width) {
        putf("\n");
        col = 0;
      }
      putf(" %s", name);
      col += len;
    }
    if (col) putf("\n");
    t_yield(y_slice);
  }
  putf("\n");
}

void dirfwdlist(const char* filter) {
  t_setfunc("dirfwdlist");
  if (!fwdpartners) return;
  char name[fwd_dest_name_max + 1];
  int d = 0, shown = 0;
  // Taken before "+" is replaced by an empty filter: no filter lists names alone, four to a line,
  // "+" lists every name with its partners, and other text lists the names containing it,
  // case-sensitively.
  bool all = !*filter;
  if (std::strcmp(filter, "+") == 0) filter = "";
  for (int off = 0; (off = fwddest_next(off, name)) >= 0; d++) {
    if (outbreak()) break;
    if (all) {
      if (!fwddest.masks[d]) continue;
      putf("%-19s", name);
      putf(++shown % 4 ? " " : "\n");
    } else {
      if (*filter && !std::strstr(name, filter)) continue;
      putf("%19s : ", name);
      int n = 0;
      for (int p = 0; p < fwdpartner_count; p++) {
        if (!(fwddest.masks[d] & (1u << p))) continue;
        if (n && n % 8 == 0) putf("\n%23s", "");
        putf("%-6s ", fwdpartners[p].call);
        n++;
      }
      putf("\n");
    }
    t_yield(y_slice);
  }
  putf("\n");
}
