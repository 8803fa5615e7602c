// The forward queue files fwd/u_, i_, m_ and w_<call>.vrn: queueing (append
// or, with option O, sorted insert), reading entries for a session,
// delete marks, compaction, the delivery mark in the mail's forward line,
// the due check, the hold log trace/sfhold.vrn and DIR OUTSTANDING.
//
// Invariants (a queue file is the only record of what is still to go):
// 1. An entry is appended with one write of the whole line, so a kill leaves
//    the line either complete or absent.
// 2. A rewrite (sorted insert, compaction) writes the whole new file beside
//    the queue, flushes it to disk and renames it over the queue: at any
//    moment the queue file holds either the old or the new content.
// 3. A rewrite holds the named lock of the queue file; appends and delete
//    marks wait while it is held, so nothing written meanwhile is lost.
// 4. A delete mark is one byte written in place over the line's first
//    character.
#include "forward/queues.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "forward/fwdconfig.h"
#include "forward/hooks.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/header.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/storing.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

void (*queue_probe)(queue_step step) = nullptr;

namespace {

constexpr unsigned lock_wait_ms = 1500;
constexpr int read_line_max = 255;        // longest queue line read (m files carry whole lines)
constexpr int name_size = 64;
constexpr int file_path_size = mailpath_size + queue_path_max + 2;   // directory, "/", file

void probe(queue_step step) {
  if (queue_probe) queue_probe(step);
}

// Reads one line (at most read_line_max characters, the rest skipped) without
// its line end; *overlong tells whether it was cut. false at the end.
bool read_line(std::FILE* f, char* line, bool* overlong = nullptr) {
  if (readline_bounded(f, line, read_line_max + 1, overlong) < 0) return false;
  cutline(line);
  return true;
}

// Takes the named lock of a queue file, waiting while another task holds it.
bool lock_queue(const char* name) {
  while (!s_lock(name))
    if (!t_delay(lock_wait_ms)) return false;
  return true;
}

void wait_unlocked(const char* name) {
  while (s_islocked(name) && t_delay(lock_wait_ms)) {}
}

// Invariant 2: the finished file f (named tmp) replaces target.
bool commit_replace(std::FILE* f, const char* tmp, const char* target) {
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  probe(queue_step::tmp_written);
  ok = ok && fsync(fileno(f)) == 0;
  int e = errno;
  s_fclose(f);
  if (!ok) {
    trace(trace_serious, "queue", "write %s errno=%d %s", tmp, e, std::strerror(e));
    s_unlink(tmp);
    return false;
  }
  probe(queue_step::tmp_synced);
  if (std::rename(tmp, target) != 0) {
    e = errno;
    trace(trace_serious, "queue", "rename %s errno=%d %s", tmp, e, std::strerror(e));
    s_unlink(tmp);
    return false;
  }
  int dir = open("fwd", O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  probe(queue_step::renamed);
  return true;
}

// The size field of an entry line (the number after its first blank), 0 none.
long entry_size(const char* line) {
  const char* p = std::strchr(line, ' ');
  if (!p) return 0;
  long v = readnum(&p);
  return v < 0 ? 0 : v;
}

// The path of an entry ("board/file") into out (queue_path_max + 1 bytes).
void entry_path(const char* line, char* out) {
  int n = 0;
  while (line[n] && line[n] != ' ' && n < queue_path_max) {
    out[n] = line[n];
    n++;
  }
  out[n] = 0;
}

// The directory and mail file of "board/file" without touching the
// session: 1 when the board exists.
int locate(const char* path, char* file, std::size_t size) {
  char board[queue_path_max + 1];
  copy_cut(board, sizeof board, path);
  char* slash = std::strchr(board, '/');
  if (!slash) return 0;
  *slash = 0;
  char dir[mailpath_size];
  if (!boardlocation(board, dir, sizeof dir)) return 0;
  char name[queue_path_max + 1];
  copy_cut(name, sizeof name, slash + 1);
  lower_case(name);
  std::snprintf(file, size, "%s/%s", dir, name);
  return 1;
}

// 1 when the mail file's forward line (line 2) begins with '*'; -1 when the
// file cannot be opened.
int erased_mail(const char* file) {
  std::FILE* f = s_fopen(file, "srb");
  if (!f) return -1;
  char line[read_line_max + 1];
  int rc = read_line(f, line) && read_line(f, line) && line[0] == '*';
  s_fclose(f);
  return rc;
}

// A live entry stays in the queue: its board and mail exist and it is not
// erased.
bool entry_alive(const char* line) {
  char path[queue_path_max + 1], file[file_path_size];
  entry_path(line, path);
  return locate(path, file, sizeof file) && erased_mail(file) == 0;
}

// Option O: the entry goes before the first line whose size is larger.
bool sorted_insert(const char* name, const char* entry, long size) {
  if (!lock_queue(name)) return false;
  char tmp[name_size];
  copy_cut(tmp, sizeof tmp, name);
  if (char* u = std::strrchr(tmp, '_')) *u = '-';
  std::FILE* in = s_fopen(name, "srt");
  std::FILE* out = in ? s_fopen(tmp, "swt") : nullptr;
  if (!out) {
    if (in) s_fclose(in);
    s_unlock(name);
    return queue_append(name, entry, "add_fwd");
  }
  char line[read_line_max + 1];
  bool inserted = false;
  int count = 0;
  while (read_line(in, line)) {
    if (!inserted && line[0] != ' ' && entry_size(line) > size) {
      std::fputs(entry, out);
      inserted = true;
    }
    std::fprintf(out, "%s\n", line);
    if (++count % queue_sort_yield == 0) t_yield(y_always);
  }
  if (!inserted) std::fputs(entry, out);
  s_fclose(in);
  bool ok = commit_replace(out, tmp, name);
  s_unlock(name);
  return ok;
}

// The hold reasons and user messages of the reject actions.
struct hold_action {
  char letter;
  const char* reason;
  const char* message;
};
constexpr hold_action hold_actions[] = {
    {'H', "general hold", "Message on hold for %i hours\n"},
    {'F', "hold FWD w/o PW", nullptr},
    {'L', "local hold", "Local message on hold for %i hours\n"},
    {'P', "hold w/o PW", "Message without AX25PW on hold for %i hours\n"},
};

// The hold check of queueing: delay in minutes, possibly raised.
int hold_check(int delay) {
  session_t* s = current_session;
  mailheader_t& h = s->mail;
  if (!m.holdtime || !h.at[0] || s->sysop) return delay;
  char action = searchreject();
  for (const hold_action& a : hold_actions) {
    if (a.letter != action) continue;
    h.flags[fl_hold] = action;
    add_hold(a.reason, 0);
    if (s->sendmode == 0 && a.message) putf(a.message, static_cast<int>(m.holdtime));
    return static_cast<int>(m.holdtime) * 60;
  }
  return delay;
}

// The login callsign of the session without its SSID.
void session_partner(char* out) {
  copy_cut(out, call_size, current_session ? current_session->call : "");
  cutat(out, '-');
}

}  // namespace

void queuename(char kind, const char* call, char* out, std::size_t size) {
  char c[call_size];
  copy_cut(c, sizeof c, call);
  cutat(c, '-');
  lower_case(c);
  std::snprintf(out, size, "fwd/%c_%s.vrn", kind, c);
}

// Invariant 1: the whole line in one write.
bool queue_append(const char* name, const char* line, const char* label) {
  std::FILE* f = s_fopen(name, "sat");
  if (!f) {
    xmkdir("fwd");
    f = s_fopen(name, "sat");
  }
  if (!f) {
    int e = errno;
    trace(trace_serious, label, "fopen %s errno=%d %s", name, e, std::strerror(e));
    return false;
  }
  std::size_t n = std::strlen(line);
  bool ok = write(fileno(f), line, n) == static_cast<ssize_t>(n);
  if (ok) fdatasync(fileno(f));
  probe(queue_step::appended);
  s_fclose(f);
  if (!ok) trace(trace_serious, label, "write %s", name);
  return ok;
}

void add_fwdfile(const char* fromcall, int delay) {
  t_setfunc("add_fwdfile");
  session_t* s = current_session;
  if (!s) return;
  mailheader_t& h = s->mail;
  cutat(h.fwdlist, '.');
  s->personal = callvalid(s->board);
  delay = hold_check(delay);
  char due[24] = "";
  if (delay > 0) std::snprintf(due, sizeof due, " %ld", static_cast<long>(nowutc() + delay * 60L));
  char file[sizeof s->mailname];
  copy_cut(file, sizeof file, s->mailname);
  upper_case(file);
  char entry[queue_path_max + 48];
  std::snprintf(entry, sizeof entry, "%s/%s %ld%s\n", s->board, file, h.size, due);
  char list[fwdlist_max + 1];
  copy_cut(list, sizeof list, h.fwdlist);
  const char* rest = list;
  char call[8];
  while (*rest) {
    rest = getword(rest, call, 6);
    if (!call[0]) break;
    int p = fwdpartnerindex(call);
    if (p < 0) continue;
    if (!s->personal && strcasecmp(call, fromcall) == 0) continue;
    fwdpartner& partner = fwdpartners[p];
    partner.pending = s->personal ? 2 : 1;
    char name[name_size];
    queuename(s->personal ? 'u' : 'i', call, name, sizeof name);
    if ((partner.options & fwdopt('O')) && access(name, F_OK) == 0) {
      sorted_insert(name, entry, h.size);
    } else {
      wait_unlocked(name);
      queue_append(name, entry, "add_fwd");
    }
    t_yield(y_slice);
    int kind = s->personal ? fwdkind_personal : fwdkind_bulletin;
    if (isforwardtime(call, kind) == 2 && !(partner.options & fwdopt('D')) &&
        forward_hooks.start_forward)
      forward_hooks.start_forward(call);
  }
}

int getfwdlistentry(const char* call, char kind, int max, char* out, std::size_t size) {
  t_setfunc("getfwdlistentry");
  int count = 0;
  std::size_t used = 0;
  auto collect = [&](const char* path) {
    for (std::size_t off = 0; off < used; off += std::strlen(out + off) + 1)
      if (std::strcmp(out + off, path) == 0) return;
    std::size_t n = std::strlen(path) + 1;
    if (used + n > size) return;
    std::memcpy(out + used, path, n);
    used += n;
    count++;
  };
  if (kind != 'u' && kind != 'i' && kind != 'm') {
    // user forwarding: the marked mails of the partner's own mailbox
    char c[call_size], list[name_size];
    copy_cut(c, sizeof c, call);
    lower_case(c);
    std::snprintf(list, sizeof list, "%s/%s/list.vrn", m.userpath, c);
    std::FILE* f = s_fopen(list, "srb");
    if (!f) return 0;
    index_record r;
    while (count < max && std::fread(&r, sizeof r, 1, f) == 1) {
      if (r.mark != '>' || !record_ok(r)) continue;
      if (kind == 'c') {
        count = 1;
        break;
      }
      char path[queue_path_max + 1];
      std::snprintf(path, sizeof path, "%s/%.7s", call, r.name);
      upper_case(path);
      collect(path);
      t_yield(y_slice);
    }
    s_fclose(f);
    return count;
  }
  char name[name_size];
  queuename(kind, call, name, sizeof name);
  if (kind != 'm') killforwarded(name);
  std::FILE* f = s_fopen(name, "srt");
  if (!f) return 0;
  char line[read_line_max + 1];
  while (count < max && read_line(f, line)) {
    if (line[0] == ' ') continue;
    if (std::strlen(line) <= static_cast<std::size_t>(queue_trash_max)) {
      trace(trace_serious, "getfwdlistentry", "trash: %s", line);
      continue;
    }
    rtrim(line);
    t_yield(y_slice);
    if (kind == 'm') {
      collect(line);
      continue;
    }
    char path[queue_path_max + 1];
    entry_path(line, path);
    const char* p = line + std::strlen(path);
    long size_field = readnum(&p);
    long due = size_field >= 0 ? readnum(&p) : -1;
    if (due > 0 && due > nowutc()) continue;
    if (!setfullpath(path)) {
      collect(path);
      continue;
    }
    session_t* s = current_session;
    if (s_islocked(s->mailpath)) continue;
    int erased = erased_mail(s->mailpath);
    if (erased < 0) continue;
    if (erased) {
      trace(trace_report, "getfwdlistentry", "erased: %s", path);
      continue;
    }
    collect(path);
  }
  s_fclose(f);
  return count;
}

void delfwdlistentry(const char* path) {
  t_setfunc("delfwdlistentry");
  char kind;
  if (path[0] && path[1] == ' ') {
    kind = 'm';
  } else {
    const char* slash = std::strchr(path, '/');
    if (!slash) {
      trace(trace_log, "delfwdlistentry", "invalid: %s", path);
      return;
    }
    char board[queue_path_max + 1];
    copy_cut(board, sizeof board, path);
    cutat(board, '/');
    kind = callvalid(board) ? 'u' : 'i';
  }
  char partner[call_size], name[name_size];
  session_partner(partner);
  queuename(kind, partner, name, sizeof name);
  if (!lock_queue(name)) return;
  std::FILE* f = s_fopen(name, "sr+b");
  if (!f) {
    s_unlock(name);
    trace(trace_report, "delfwdlistentry", "not found: %s", path);
    return;
  }
  std::size_t plen = std::strlen(path);
  char line[read_line_max + 1];
  int matched = 0, live = 0;
  long start = 0;
  while (read_line(f, line)) {
    long next = std::ftell(f);
    if (line[0] != ' ') {
      bool match = strncasecmp(line, path, plen) == 0 &&
                   (kind == 'm' || line[plen] == ' ' || line[plen] == 0);
      if (match) {
        std::fseek(f, start, SEEK_SET);
        std::fputc(' ', f);
        std::fflush(f);
        std::fseek(f, next, SEEK_SET);
        matched++;
      } else {
        live++;
      }
    }
    start = next;
    t_yield(y_slice);
  }
  s_fclose(f);
  if (!live) s_unlink(name);
  s_unlock(name);
  if (!matched) trace(trace_report, "delfwdlistentry", "not found: %s", path);
  if (matched > 1) trace(trace_report, "delfwdlistentry", "ambigious: %s", path);
}

void killforwarded(const char* name) {
  t_setfunc("killforwarded");
  if (access(name, F_OK) != 0) return;
  if (!lock_queue(name)) return;
  char tmp[name_size];
  copy_cut(tmp, sizeof tmp, name);
  if (char* dot = std::strrchr(tmp, '.')) std::strcpy(dot, ".tmp");
  std::FILE* in = s_fopen(name, "srt");
  if (!in) {
    s_unlock(name);
    return;
  }
  std::FILE* out = s_fopen(tmp, "swt");
  if (!out) {
    int e = errno;
    trace(trace_serious, "killforwarded", "fopen errno=%d %s", e, std::strerror(e));
    s_fclose(in);
    s_unlock(name);
    return;
  }
  char line[read_line_max + 1];
  int kept = 0, dropped = 0;
  bool overlong;
  while (read_line(in, line, &overlong)) {
    if (line[0] == ' ') {
      dropped++;
      continue;
    }
    if (!line[0] || overlong || std::strlen(line) > static_cast<std::size_t>(queue_line_max)) {
      trace(trace_serious, "killforwarded", "trash");
      dropped++;
      continue;
    }
    if (kept < queue_check_max) {
      char path[queue_path_max + 1];
      entry_path(line, path);
      if (std::strlen(path) <= static_cast<std::size_t>(queue_trash_max))
        trace(trace_serious, "killforwarded", "%s trash %s", name, line);
      if (!entry_alive(line)) {
        dropped++;
        continue;
      }
    }
    std::fprintf(out, "%s\n", line);
    kept++;
  }
  s_fclose(in);
  if (!dropped) {
    s_fclose(out);
    s_unlink(tmp);
  } else if (kept) {
    commit_replace(out, tmp, name);
  } else {
    s_fclose(out);
    s_unlink(tmp);
    s_unlink(name);
  }
  s_unlock(name);
}

void markfwd() {
  t_setfunc("markfwd");
  session_t* s = current_session;
  if (!s) return;
  char call[call_size];
  session_partner(call);
  std::size_t clen = std::strlen(call);
  if (!clen) return;
  std::FILE* f = s_fopen(s->mailpath, "sr+b");
  if (!f) return;
  char buf[markfwd_bytes + 1];
  std::size_t n = std::fread(buf, 1, markfwd_bytes, f);
  buf[n] = 0;
  char* p = static_cast<char*>(std::memchr(buf, '\n', n));
  // the partner's word in the forward line, followed by a blank or '.'
  for (p = p ? p + 1 : buf + n; p < buf + n && *p != '\n'; p++) {
    bool word_start = p[-1] == '\n' || p[-1] == ' ' || p[-1] == '*';
    if (!word_start || strncasecmp(p, call, clen) != 0) continue;
    char* end = p + clen;
    if (end < buf + n && (*end == ' ' || *end == '.')) {
      std::fseek(f, end - buf, SEEK_SET);
      std::fputc('*', f);
      break;
    }
  }
  s_fclose(f);
}

int setfullpath(const char* path) {
  session_t* s = current_session;
  char board[queue_path_max + 1];
  copy_cut(board, sizeof board, path);
  char* slash = std::strchr(board, '/');
  if (!slash || !s) return 0;
  *slash = 0;
  char dir[mailpath_size];
  if (!boardlocation(board, dir, sizeof dir)) return 0;
  copy_cut(s->mailname, sizeof s->mailname, slash + 1);
  char name[sizeof s->mailname];
  copy_cut(name, sizeof name, s->mailname);
  lower_case(name);
  std::snprintf(s->mailpath, sizeof s->mailpath, "%.50s/%s", dir, name);
  std::snprintf(s->listpath, sizeof s->listpath, "%.50s/list.vrn", dir);
  return 1;
}

void board_aus_path(const char* path, char* out) {
  const char* last = std::strrchr(path, '/');
  if (!last) {
    std::strcpy(out, "??");
    trace(trace_log, "board_aus_path", "path %s", path);
    return;
  }
  const char* start = last;
  while (start > path && start[-1] != '/') start--;
  std::size_t n = static_cast<std::size_t>(last - start);
  if (n > 8) {
    trace(trace_log, "board_aus_path", "fn %s", path);
    n = 8;
  }
  std::memcpy(out, start, n);
  out[n] = 0;
}

int chkforward(const char* call) {
  t_setfunc("chkforward");
  session_t* s = current_session;
  if (!s) return 0;
  if (s->sendmode != 1) {
    char one[queue_path_max + 1];
    return getfwdlistentry(call, 'c', 1, one, sizeof one);
  }
  const struct {
    char kind;
    int time;
  } queues[] = {{'u', fwdkind_personal}, {'i', fwdkind_bulletin}, {'m', fwdkind_bulletin}};
  for (const auto& q : queues) {
    if (!isforwardtime(call, q.time)) continue;
    char name[name_size];
    queuename(q.kind, call, name, sizeof name);
    if (q.kind != 'm') killforwarded(name);
    if (access(name, F_OK) == 0) return 1;
  }
  return 0;
}

void add_hold(const char* reason, int notify) {
  t_setfunc("add_hold");
  session_t* s = current_session;
  if (!s) return;
  const mailheader_t& h = s->mail;
  char when[time_text_size];
  formattime(nowutc(), style_date_time_seconds, when);
  char call[call_size];
  session_partner(call);
  char line[300];
  std::snprintf(line, sizeof line, "%s #%c %-6s:%-6s > %-6s @ %s $%s %s\r\n", when,
                h.flags[fl_hold] ? h.flags[fl_hold] : '!', call, h.from, h.to, h.at, h.bid, reason);
  std::FILE* f = s_fopen("trace/sfhold.vrn", "sab");
  if (f) {
    std::fputs(line, f);
    s_fclose(f);
  }
  if (!notify || s->sendmode != 1 || !notice_allowed() || !intake_hooks.genmail) return;
  char header[120], text[400];
  std::snprintf(header, sizeof header, "SP %s < %s HOLD: Your mail for %s", h.from, m.boxcall, h.to);
  std::snprintf(text, sizeof text,
                "Your msg for %s @ %s $%s could\nnot be forwarded from %s to %s.\nReason: %s.\n", h.to,
                h.at, h.bid, m.boxcall, call, reason);
  intake_hooks.genmail(header, text);
}

namespace {

// The list lines of one queue file of DIR OUTSTANDING; false when the user
// stopped the output.
bool list_queue(const char* call, char kind) {
  session_t* s = current_session;
  char name[name_size];
  queuename(kind, call, name, sizeof name);
  std::FILE* f = s_fopen(name, "srt");
  if (!f) return true;
  putf("\nForward queue of %s:\n", call);
  char line[read_line_max + 1];
  unsigned position = 0;
  while (read_line(f, line) && !outbreak()) {
    if (line[0] == ' ' || std::strlen(line) <= static_cast<std::size_t>(queue_trash_max)) continue;
    position++;
    if (position < s->range.first || position > s->range.last) continue;
    char path[queue_path_max + 1], file[file_path_size];
    entry_path(line, path);
    if (!locate(path, file, sizeof file)) continue;
    std::FILE* mail = s_fopen(file, "srb");
    if (!mail) continue;
    char header[header_line_max + 1], fwdline[read_line_max + 1];
    bool ok = read_line(mail, header) && read_line(mail, fwdline) && fwdline[0] != '*';
    s_fclose(mail);
    if (!ok) continue;
    mbsend_parse(header, parse_stored);
    const char* slash = std::strchr(path, '/');
    list_line(position, f2time(slash + 1));
    t_yield(y_slice);
  }
  s_fclose(f);
  return !outbreak();
}

}  // namespace

void outstanding(const char* argument) {
  t_setfunc("outstanding");
  session_t* s = current_session;
  if (!s) return;
  char word[call_size];
  getword(argument, word, call_size - 1);
  upper_case(word);
  bool one_kind = (word[0] == 'U' || word[0] == 'I') && !word[1];
  int only = -1;
  if (word[0] && !one_kind) {
    cutat(word, '-');
    only = fwdpartnerindex(word);
    if (only < 0) {
      putf("Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
      return;
    }
  }
  mailheader_t saved = s->mail;
  uint32_t options = s->options;
  s->options = 0;
  for (char c : {'A', 'B', 'D', 'E', 'F', 'K', 'M', 'W', 'Y'}) s->options |= fwdopt(c);
  for (int p = 0; p < fwdpartner_count; p++) {
    if (only >= 0 && p != only) continue;
    const char* call = fwdpartners[p].call;
    if (std::strcmp(call, "DUMMY") == 0) continue;
    if ((!one_kind || word[0] == 'U') && !list_queue(call, 'u')) break;
    if ((!one_kind || word[0] == 'I') && !list_queue(call, 'i')) break;
  }
  s->options = options;
  s->mail = saved;
}
