// The changes of one mail: markerased with the erase log
// (trace/eraselog.vrn) and the check-list mark, marklifetime,
// change_address and hold_toggle. The walk over a range of mails that runs
// them is mbchange (change.cpp).
//
// Invariants:
// 1. A mail is never deleted here: erasing writes the erase letter into
//    line 2 of the mail file ("*" and the letter, dots after them), byte 14
//    of its index record, its check-list entry and its erase flag; purge
//    removes it later.
// 2. Every change is made in place: no line of a mail file and no index
//    record changes its length.
// 3. The index is closed while a mail is changed and opened again for the
//    next record, so that other tasks may append meanwhile.
#include "store/erase.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/options.h"
#include "store/reading.h"
#include "store/store_int.h"
#include "util/callsign.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr const char* erase_log = "eraselog.vrn";
constexpr int header_at_field = 24;      // "@%-24s" in the header line
constexpr int at_index_max = 6;
constexpr int log_line_max = 120;

// The eraselog bit of a logged letter; 0 for letters that are always logged.
unsigned log_bit(char letter) {
  switch (letter) {
    case 'K': case 'L': case 'X': return 1;
    case 'S': return 2;
    case 'E': return 4;
    case 'F': return 8;
    case 'U': return 16;
    case 'T': return 32;
    case 'W': return 64;
    default: return 0;
  }
}

bool write_at(std::FILE* f, long offset, const void* data, std::size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(data, 1, n, f) == n;
}

// Opens index (listpath or check.vrn) for changing and finds the current
// mail's record: its offset, or -1 (the file is then closed).
long find_record(std::FILE*& f, const char* path, index_record& r) {
  f = s_fopen(path, "sr+b");
  if (!f) return -1;
  int found = 0;
  seek_fname(f, own()->mailname, &found);
  long at = std::ftell(f);
  if (found && std::fread(&r, sizeof r, 1, f) == 1) return at;
  s_fclose(f);
  f = nullptr;
  return -1;
}

// Writes n bytes at offset into the current mail's record of path; 0 when
// the record is missing.
int change_record(const char* path, std::size_t offset, const char* bytes, std::size_t n) {
  std::FILE* f;
  index_record r;
  long at = find_record(f, path, r);
  if (at < 0) return 0;
  bool ok = write_at(f, at + static_cast<long>(offset), bytes, n);
  s_fclose(f);
  return ok;
}

// The start of the token after the blank-separated field that begins at p.
const char* field_end(const char* p) {
  while (*p && *p != ' ') p++;
  while (*p == ' ' && p[1] == ' ') p++;
  return p;
}

}  // namespace

// markerased:
// 1. A sysop killing (K) another's mail is warned and asked.
// 2. The mail file's header line is parsed and its forward line read; an
//    erased mail is not erased again, an unerased one not unerased.
// 3. A remote erase (L) whose BID lacks the requester's callsign becomes X
//    (not done with remerase 2); with remerase 0 it is never done. The
//    erase log line is written as the eraselog bits say.
// 4. Forward line, index record, check-list entry and flags take the letter
//    (or lose it); a forwarded bulletin erased by its sender or killed
//    sends an erase message to the partners.
int markerased(char letter, int unerase, const char* requester) {
  t_setfunc("markerased");
  session_t* s = own();
  mailheader_t& h = s->mail;
  char me[call_size];
  store_int::own_call(me);
  if (!requester) requester = me;
  if (!unerase && letter == erase_kill && s->sysop && std::strcmp(h.from, me) != 0) {
    putf("\aWarning: Don't erase in foreign boxes without a strict reason!\n");
    if (askyesno("Do you really want to erase this message globally") != 1) return 0;
  }
  std::FILE* f = s_fopen(s->mailpath, "sr+b");
  if (!f) {
    trace(trace_serious, "markerased", "open %s", s->mailpath);
    return 0;
  }
  char line[mail_line_size], fwd[fwdline_len + 1];
  long l1 = read_mail_header(f);
  long l2 = mailfile_line(f, fwd, sizeof fwd);
  if (l1 < 0 || l2 < 0) {
    s_fclose(f);
    trace(trace_serious, "markerased", "corrupt %s", s->mailpath);
    return 0;
  }
  bool erased = fwd[0] == '*';
  if (erased != (unerase != 0)) {
    s_fclose(f);
    return 0;
  }
  mailfile_line(f, line, sizeof line);
  char subject[subject_max + 1] = "";
  if (mailfile_line(f, line, subject_max + 1) >= 0) copy_cut(subject, sizeof subject, line);
  char use = letter;
  bool done = true;
  if (!unerase && letter == erase_remote) {
    if (!std::strstr(h.bid, requester)) {
      use = erase_remote_foreign;
      if (m.remerase == 2) done = false;
    }
    if (m.remerase == 0) done = false;
  }
  char logged = unerase ? 'U' : use == erase_user && s->sysop ? 'S' : use;
  unsigned bit = log_bit(logged);
  if (m.eraselog && (!bit || (m.eraselog & bit))) {
    char text[log_line_max + 1];
    const char* who = letter == erase_remote ? requester : s->call;
    std::snprintf(text, sizeof text, "%6s: #%c %6s>%-8s %s %.40s", who, logged, h.from, h.to, h.bid,
                  subject);
    tracefile(erase_log, text);
  }
  if (!done) {
    s_fclose(f);
    return 0;
  }
  bool forwarded = std::strchr(fwd + 1, '*') != nullptr;
  std::size_t n = std::strlen(fwd);
  std::memset(fwd, '.', n);
  if (!unerase && n >= 2) {
    fwd[0] = '*';
    fwd[1] = use;
  }
  if (!write_at(f, l1, fwd, n)) trace(trace_serious, "markerased", "write %s", s->mailpath);
  s_fclose(f);
  char mark = unerase ? '>' : use;
  if (!s->personal) change_record(check_file, offsetof(index_record, mark), &mark, 1);
  int found = change_record(s->listpath, offsetof(index_record, mark), &mark, 1);
  if (!found) trace(trace_report, "markerased", "not found %s", s->mailpath);
  h.erasemark = unerase ? 0 : use;
  h.flags[fl_erase] = unerase ? '!' : use;
  if (use == erase_forwarded && !unerase) h.flags[fl_hold] = 'F';
  if (found) writemailflags();
  if (!unerase && forwarded && h.flags[fl_type] == 'B' && h.bid[0] &&
      ((use == erase_user && std::strcmp(h.from, me) == 0) || use == erase_kill) && store_hooks.erase_message)
    store_hooks.erase_message(use, h.bid, h.at);
  return 1;
}

// marklifetime: the new lifetime is counted from the time of storing (the
// file name), at most 999; it replaces the second number after " #" in the
// header line (not in a header with one number only), bytes 51-53 of the
// index record and, for a bulletin, of its check-list entry.
void marklifetime(int days) {
  t_setfunc("marklifetime");
  session_t* s = own();
  long since = static_cast<long>((nowutc() - f2time(s->mailname)) / seconds_per_day);
  long value = days + (since > 0 ? since : 0);
  if (value > lifetime_code_max) value = lifetime_code_max;
  if (value < 0) value = 0;
  if (std::FILE* f = s_fopen(s->mailpath, "sr+b")) {
    char line[header_line_max + 1];
    mailfile_line(f, line, sizeof line);
    const char* hash = std::strstr(line, " #");
    if (hash) {
      const char* p = hash + 2;
      while (std::isdigit(static_cast<unsigned char>(*p))) p++;
      bool single = false;
      for (int i = 0; i < 4 && p[i]; i++) single |= p[i] == '%';
      if (!single && *p == ' ' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%3.3ld", value);
        write_at(f, p + 1 - line, digits, 3);
      }
    }
    s_fclose(f);
  }
  char field[8];
  std::snprintf(field, sizeof field, "%3ld", value);
  if (!change_record(s->listpath, offsetof(index_record, lifetime), field, 3))
    trace(trace_serious, "marklifetime", "not found %s", s->mailpath);
  if (!s->personal) change_record(check_file, offsetof(index_record, lifetime), field, 3);
  s->lifetime = static_cast<int>(value);
}

// change_address:
// 1. The new address becomes `at`.
// 2. Personal mail (or option F): the header line's address field is
//    overwritten when the new address fits it (at least 24 characters);
//    a new BID when the mailbox changes, written over the old one of the
//    same length; line 2 takes the forward list.
// 3. The index record's address (and BID); then the mail is queued.
void change_address(const char* address) {
  t_setfunc("change_address");
  session_t* s = own();
  mailheader_t& h = s->mail;
  char oldbox[at_index_max + 1], newbox[at_index_max + 1];
  copy_cut(oldbox, sizeof oldbox, callpart(h.at));
  copy_cut(newbox, sizeof newbox, callpart(address));
  copy_cut(h.at, sizeof h.at, address);
  char newbid[bid_max + 1] = "";
  if (s->personal || optgiven('F')) {
    if (s->personal && std::strcmp(oldbox, newbox) != 0 && store_hooks.newbid)
      copy_cut(newbid, sizeof newbid, store_hooks.newbid());
    if (std::FILE* f = s_fopen(s->mailpath, "sr+b")) {
      char line[header_line_max + 1];
      long l1 = mailfile_line(f, line, sizeof line);
      const char* at = std::strstr(line, " @");
      if (at) {
        const char* start = at + 2;
        int width = static_cast<int>(field_end(start) - start);
        if (width >= header_at_field && static_cast<int>(std::strlen(address)) <= width) {
          char field[header_line_max + 1];
          std::snprintf(field, sizeof field, "%-*s", width, address);
          write_at(f, start - line, field, static_cast<std::size_t>(width));
        } else {
          trace(trace_serious, "change_address", "address %s does not fit %s", address, s->mailpath);
        }
      }
      const char* dollar = std::strstr(line, " $");
      if (newbid[0] && dollar) {
        const char* start = dollar + 2;
        const char* end = start;
        while (*end && *end != ' ') end++;
        if (end - start == static_cast<long>(std::strlen(newbid)))
          write_at(f, start - line, newbid, std::strlen(newbid));
        else
          newbid[0] = 0;
      }
      if (l1 > 0) {
        char fwd[fwdline_len + 1];
        std::size_t n = strnlen(h.fwdlist, fwdline_len);
        std::memcpy(fwd, h.fwdlist, n);
        std::memset(fwd + n, '.', fwdline_len - n);
        write_at(f, l1, fwd, fwdline_len);
      }
      s_fclose(f);
    }
  }
  char box[sizeof h.at];
  copy_cut(box, sizeof box, address);
  cutat(box, '.');
  if (std::strlen(box) > static_cast<std::size_t>(at_index_max)) {
    trace(trace_serious, "change_address", "call %s too long", box);
    return;
  }
  char field[at_index_max + 1];
  std::snprintf(field, sizeof field, "%-6s", box);
  change_record(s->listpath, offsetof(index_record, at), field, at_index_max);
  if (newbid[0]) {
    char bid[bid_max + 1];
    std::snprintf(bid, sizeof bid, "%-12s", newbid);
    change_record(s->listpath, offsetof(index_record, bid), bid, bid_max);
    copy_cut(h.bid, sizeof h.bid, newbid);
  }
  if (intake_hooks.add_fwdfile) intake_hooks.add_fwdfile(h.fwdfrom, 0);
}

int hold_toggle() {
  t_setfunc("hold_toggle");
  session_t* s = own();
  if (!scanheader()) return 0;
  char& hold = s->mail.flags[fl_hold];
  bool release = optgiven('U');
  if (hold == '!' && !release)
    hold = 'X';
  else if (hold != '!' && release)
    hold = '!';
  else
    return 0;
  writemailflags();
  return 1;
}
