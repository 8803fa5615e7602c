// mbtransfer: the copy of a mail into another board or user mailbox with
// its new header line, routing line, the X-Transfer and X-Original-Date
// lines, the carried-over header lines, the text and binary part, its
// index record, queue entry and notices.
//
// Invariants:
// 1. The source mail is only read; erasing it is the caller's business.
// 2. The new mail is written under a temporary name and indexed only once
//    its file is complete, like every stored mail (store/storing.cpp
//    invariants 1 to 3); a copy that fails before, or whose task is ended,
//    is deleted.
#include "store/transfer.h"

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/mailfile.h"
#include "store/reading.h"
#include "store/store_int.h"
#include "store/storing.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int arguments_max = 80;
constexpr std::size_t copy_block = 255;
constexpr int cp_subject_max = 67;

// "X-Originally " goes before these lines of another user's copied header.
bool address_line(const char* line) {
  for (const char* start : {"from", "de: ", "de ", "fm ", "to: ", "to "})
    if (!strncasecmp(line, start, std::strlen(start))) return true;
  return false;
}

// One header line of the source as the copy carries it.
void carried_line(std::FILE* out, const char* line, bool own_copy) {
  if (!std::strncmp(line, "X-MID: ", 7))
    std::fprintf(out, "X-Old-MID: %s\n", line + 7);
  else if (!std::strncmp(line, "X-BID: ", 7))
    std::fprintf(out, "X-Old-BID: %s\n", line + 7);
  else if (!own_copy && address_line(line))
    std::fprintf(out, "X-Originally %s\n", line);
  else
    std::fprintf(out, "%s\n", line);
}

// The lines after the subject: for a personal mail this mailbox's routing
// line, the transfer lines and the source's header lines without its R:
// lines, up to and with the empty line. Returns the source offset where the
// rest to append begins.
long copy_header(std::FILE* in, std::FILE* out, long offset, std::time_t source_time, bool own_copy) {
  session_t* s = own();
  if (s->mail.flags[fl_type] == 'B') return offset;
  char line[header_line_max + 1];
  long at = offset;
  long n = mailfile_line(in, line, sizeof line);
  while (n >= 0 && !std::strncmp(line, "R:", 2)) {
    at += n;
    n = mailfile_line(in, line, sizeof line);
  }
  if (store_hooks.rline) {
    char rline[header_line_max + 1] = "";
    store_hooks.rline(rline, sizeof rline);
    std::fputs(rline, out);
  }
  char now[time_text_size], then[time_text_size];
  formattime(nowutc(), style_date_time, now);
  formattime(source_time, style_date_time, then);
  std::fprintf(out, "X-Transfer: %s by %s @ %s\n", now, s->call, m.boxaddress);
  std::fprintf(out, "X-Original-Date: %s\n", then);
  for (; n >= 0 && line[0]; n = mailfile_line(in, line, sizeof line)) {
    at += n;
    carried_line(out, line, own_copy);
    t_yield(y_slice);
  }
  if (n >= 0) at += n;
  std::fputc('\n', out);
  return at;
}

// The new mail's lifetime (session.lifetime, the destination's after the
// board lookup): a requested one not above it, else the source's request
// not above it, then at least the minimum.
void transfer_lifetime(int requested, int old_request) {
  session_t* s = own();
  if (requested > 0 && requested <= s->lifetime)
    s->lifetime = requested;
  else if (old_request > 0 && old_request <= s->lifetime)
    s->lifetime = old_request;
  if (s->lifetime < s->minlifetime) s->lifetime = s->minlifetime;
}

// Appends the source from offset to the new file in blocks; false on an
// open failure (logged).
bool append_rest(const char* source, long offset, const char* target) {
  std::FILE* in = s_fopen(source, "srb");
  if (!in) {
    int e = errno;
    trace(trace_serious, "mbtransfer", "frepoen %s errno=%d %s", source, e, std::strerror(e));
    return false;
  }
  std::FILE* out = s_fopen(target, "sab");
  if (!out) {
    int e = errno;
    s_fclose(in);
    trace(trace_serious, "mbtransfer", "freopen %s errno=%d %s", target, e, std::strerror(e));
    return false;
  }
  std::fseek(in, offset, SEEK_SET);
  char block[copy_block];
  bool ok = true;
  while (std::size_t n = std::fread(block, 1, sizeof block, in)) {
    ok = ok && std::fwrite(block, 1, n, out) == n;
    t_yield(y_slice);
  }
  ok = ok && std::fflush(out) == 0;
  s_fclose(in);
  s_fclose(out);
  return ok;
}

// The copy itself, the session's context being the source's on entry.
int copy_mail(const char* arguments) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  char source[mailpath_size], source_dir[mailpath_size], source_name[mailname_len + 1];
  copy_cut(source, sizeof source, s->mailpath);
  copy_cut(source_dir, sizeof source_dir, s->boarddir);
  copy_cut(source_name, sizeof source_name, s->mailname);
  std::time_t source_time = f2time(source_name);
  std::FILE* in = s_fopen(source, "srt");
  if (!in) {
    int e = errno;
    trace(trace_serious, "mbtransfer", "fopen %s errno=%d %s", source, e, std::strerror(e));
    return transfer_failed;
  }
  long offset = read_mail_header(in);
  char line[header_line_max + 1];
  if (h.flags[fl_type] == 'A') {
    s_fclose(in);
    return transfer_nothing;
  }
  for (int i = 0; i < 2; i++) {
    long n = mailfile_line(in, line, sizeof line);
    if (n > 0) offset += n;
  }
  char subject[subject_max + 1] = "";
  long n = mailfile_line(in, line, subject_max + 1);
  if (n > 0) {
    offset += n;
    rtrim(line);
    copy_cut(subject, sizeof subject, line);
  }
  char flags[sizeof h.flags];
  std::memcpy(flags, h.flags, sizeof flags);
  char old_from[sizeof h.from];
  copy_cut(old_from, sizeof old_from, h.from);
  char first[to_max + 1];
  getword(arguments, first, to_max);
  if (callvalid(first)) h.at[0] = 0;
  int old_request = h.ltrequest;
  h.ltrequest = 0;
  mbsend_parse(arguments, parse_words);
  std::memcpy(h.flags, flags, sizeof h.flags);
  int requested = h.ltrequest;
  const char* dir_leaf = std::strrchr(source_dir, '/');
  if (!strcasecmp(h.to, dir_leaf ? dir_leaf + 1 : source_dir)) {
    s_fclose(in);
    return transfer_nothing;
  }
  int route = intake_hooks.weiterleiten ? intake_hooks.weiterleiten(0, h.toboard) : 2;
  int kind = lookupboard(h.toboard, s->sysop);
  if (!kind || (!s->personal && std::strlen(s->board) < 2 && !s->sysop)) {
    s_fclose(in);
    return transfer_failed;
  }
  if (xmkdir(s->boarddir) != 0) {
    trace(trace_serious, "mbtransfer", "mkdir %s error", s->boarddir);
    s_fclose(in);
    return transfer_failed;
  }
  char me[call_size];
  store_int::own_call(me);
  bool own_copy = s->sysop || !std::strcmp(old_from, me);
  bool bulletin = h.flags[fl_type] == 'B';
  if (own_copy || bulletin)
    copy_cut(h.subject, sizeof h.subject, subject);
  else {
    char cp[subject_max + call_size + 8];
    std::snprintf(cp, sizeof cp, "CP %s: %.*s", s->call, cp_subject_max, subject);
    copy_cut(h.subject, sizeof h.subject, cp);
  }
  if ((!bulletin || !h.bid[0]) && store_hooks.newbid) copy_cut(h.bid, sizeof h.bid, store_hooks.newbid());
  board_paths();
  // the copy is written under a temporary name: until its commit no
  // listing or rebuild sees it, and a copy that is not committed leaves nothing
  std::FILE* out = create_mail_file();
  if (!out) {
    int e = errno;
    s_fclose(in);
    trace(trace_fatal, "mbtransfer", "fopen %s errno=%d %s", s->mailpath, e, std::strerror(e));
    return transfer_failed;
  }
  pending_file pending(s->mailpath);
  s_fsetopt(out, close_delete_on_kill);
  transfer_lifetime(requested, old_request);
  h.ltrequest = old_request;
  h.erasemark = 0;
  writeheader(out, 1);
  offset = copy_header(in, out, offset, source_time, own_copy);
  s_fclose(in);
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  s_fsetopt(out, close_keep);
  s_fclose(out);
  ok = ok && append_rest(source, offset, s->mailpath);
  if (ok && h.binoffset) {
    long moved = h.binoffset + static_cast<long>(filesize(s->mailpath) - filesize(source));
    if (moved < 0) trace(trace_serious, "mbtransfer", "offset %ld in %s", moved, s->mailpath);
    h.binoffset = moved < 0 ? 0 : moved;
    writelines();
  }
  if (!ok || !h.size) return transfer_failed;
  unsigned number = index_mail();
  if (!number) return transfer_failed;
  pending.committed = true;
  if (intake_hooks.add_fwdfile) {
    long delay = intake_hooks.get_fdelay ? intake_hooks.get_fdelay(h.from) : 0;
    intake_hooks.add_fwdfile(s->call, static_cast<int>(delay / 60));
  }
  if (s->personal) {
    if (route == 2) notify_addressee(number);
    if (intake_hooks.inc_mailsto) intake_hooks.inc_mailsto(s->board);
  } else {
    int i = findboard(s->boardfull);
    if (i >= 0) tree[i].lastmail = source_time;
  }
  return transfer_copied;
}

}  // namespace

int mbtransfer(const char* arguments) {
  t_setfunc("mbtransfer");
  session_t* s = own();
  if (!s) return transfer_failed;
  if (s_islocked("sendlock") || m.disable) {
    putf(ms(text_intake_paused));
    return transfer_failed;
  }
  char words[arguments_max + 1];
  copy_cut(words, sizeof words, arguments);
  upper_case(words);
  char first[to_max + 1], newcall[call_size] = "";
  const char* rest = getword(words, first, to_max);
  if (callvalid(first) && intake_hooks.get_newcall && intake_hooks.get_newcall(first, newcall)) {
    putf("Using new call %s.\n", newcall);
    char changed[arguments_max + call_size + 2];
    std::snprintf(changed, sizeof changed, "%s %s", newcall, rest);
    copy_cut(words, sizeof words, changed);
  }
  mail_context source;
  save_context(source);
  int result = copy_mail(words);
  int personal = s->personal;
  restore_context(source);
  s->personal = personal;
  return result;
}
