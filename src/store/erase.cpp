// Erase, lifetime and change: markerased with the erase log
// (trace/eraselog.vrn) and the check-list mark, marklifetime,
// change_address, hold_toggle and the mail-range walk mbchange.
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
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/mailfile.h"
#include "store/reading.h"
#include "store/store_int.h"
#include "store/transfer.h"
#include "util/callsign.h"
#include "util/mailname.h"
#include "util/params.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int text_board_refused = 1, text_no_route = 18, text_which = 19, text_erased = 20,
              text_reset = 21, text_readdressed = 22, text_no_address = 23, text_lifetime = 24,
              text_no_lifetime = 25, text_transferred = 26, text_no_destination = 27,
              text_not_yours = 28, text_one = 29, text_many = 30, text_nothing = 31,
              text_transfer_failed = 161, text_hold_one = 162, text_hold_many = 163,
              text_not_readdressed = 164;
constexpr const char* not_available = "Not available yet.\n";
constexpr const char* erase_log = "eraselog.vrn";
constexpr long seconds_per_day = 86400;
constexpr int header_at_field = 24;      // "@%-24s" in the header line
constexpr int at_index_max = 6;
constexpr int log_line_max = 120;
constexpr int word_max = 39;

session_t* own() { return current_session; }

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
  long l1 = mailfile_line(f, line, header_line_max + 1);
  mbsend_parse(l1 >= 0 ? line : "", parse_stored);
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
    store_hooks.erase_message(use, h.bid);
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

// mbchange:
// 1. Option words, a quoted search text and the range leave the arguments;
//    the parameter is what follows the operation's separator ("@", ">",
//    "#"), or without one what follows the first word; the first word left
//    names the board.
// 2. Without a range the last read mail is changed, unless a board is named.
// 3. Each record of the range that holds the search text and that the user
//    may change (own mails; any for replies) is changed; mails of others
//    are skipped, and text 28 answers when only such mails were met.
// 4. Refusals of FORWARD, TRANSFER and SETLIFETIME end the walk; mails
//    changed before stay changed.
int mbchange(char* arguments, int operation, int interactive) {
  t_setfunc("mbchange");
  session_t* s = own();
  takeoptions(arguments);
  char search[search_read_max + 1];
  takequoted(arguments, search, search_read_max);
  parserange(arguments);
  upper_case(arguments);
  char separator = operation == op_readdress ? '@' : operation == op_transfer ? '>' :
                   operation == op_lifetime ? '#' : 0;
  char param[change_param_max + 1] = "";
  char word[word_max + 1];
  char* sep = separator ? std::strchr(arguments, separator) : nullptr;
  if (sep) {
    *sep = 0;
    getword(arguments, word, word_max);
    copy_cut(param, sizeof param, sep + 1 + skipsep(sep + 1));
  } else {
    const char* rest = getword(arguments, word, word_max);
    copy_cut(param, sizeof param, rest);
  }
  rtrim(param);
  char fwdlist[fwdlist_max + 1] = "";
  if (operation == op_readdress && param[0]) {
    if (std::strlen(param) >= 40) param[readdress_max] = 0;
    copy_cut(s->mail.at, sizeof s->mail.at, param);
    s->mail.fwdlist[0] = 0;
    int route = intake_hooks.weiterleiten ? intake_hooks.weiterleiten(0, param) : 2;
    if (route == 0) {
      if (interactive) putf(ms(text_no_route), param);
      return 0;
    }
    copy_cut(fwdlist, sizeof fwdlist, s->mail.fwdlist);
  }
  if (operation == op_transfer && param[0] && !store_hooks.mail_transfer) {
    putf("%s", not_available);
    return 0;
  }
  unsigned first = s->range.first, last = s->range.last;
  char board[boardname_max + 1];
  if (!s->range.given && !search[0]) {
    if (!s->lastnum || word[0]) {
      if (interactive) putf(ms(text_which));
      return 0;
    }
    first = last = s->lastnum;
    copy_cut(board, sizeof board, s->lastboard);
  } else if (!typed_board(word[0] ? word : s->curboard, board, sizeof board)) {
    return 0;
  }
  std::FILE* f = lookupboard(board, s->sysop) ? preparedir(board, 0) : nullptr;
  if (!f) {
    if (interactive) putf(ms(text_nothing));
    return 0;
  }
  copy_cut(s->curboard, sizeof s->curboard, s->boardfull);
  int board_personal = s->personal;
  long count = index_records(f);
  if (last > count) last = static_cast<unsigned>(count);
  if (first < 1) first = 1;
  int changed = 0, refused = 0;
  bool stop = false;
  for (unsigned number = first; f && number <= last && !stop; number++) {
    index_record r;
    if (std::fseek(f, static_cast<long>(number - 1) * static_cast<long>(index_record_size), SEEK_SET) != 0 ||
        std::fread(&r, sizeof r, 1, f) != 1)
      break;
    if (search[0]) {
      char text[index_record_size];
      std::memcpy(text, &r, offsetof(index_record, crlf));
      text[offsetof(index_record, crlf)] = 0;
      if (!stristr(text, search)) continue;
    }
    s->personal = board_personal;
    rec2head(r);
    char name[mailname_len + 1];
    std::memcpy(name, r.name, mailname_len);
    name[mailname_len] = 0;
    mail_paths(name);
    if (operation != op_reply && operation != op_comment && !concerns_reader()) {
      refused++;
      continue;
    }
    s_fclose(f);
    f = nullptr;
    mailheader_t& h = s->mail;
    bool is_erased = r.mark != '>';
    switch (operation) {
      case op_erase:
        if (!is_erased) changed += markerased(optgiven('F') ? erase_kill : erase_user, 0);
        break;
      case op_unerase:
        if (is_erased) changed += markerased(r.mark, 1);
        break;
      case op_readdress:
        if (!param[0]) {
          putf(ms(text_no_address));
          stop = true;
        } else if (is_erased) {
          putf(ms(text_nothing));
        } else if ((h.flags[fl_type] != 'B' && !callvalid(callpart(param)) && std::strcmp(h.to, "SYSOP") != 0) ||
                   (h.flags[fl_hold] != '!' && !optgiven('H'))) {
          putf(ms(text_not_readdressed));
          stop = true;
        } else {
          copy_cut(h.fwdlist, sizeof h.fwdlist, fwdlist);
          change_address(param);
          changed++;
        }
        break;
      case op_transfer: {
        if (!param[0]) {
          putf(ms(text_no_destination));
          stop = true;
          break;
        }
        mail_context source;
        save_context(source);
        mbsend_parse(param, parse_words);
        std::memcpy(h.flags, source.mail.flags, sizeof h.flags);
        char destination[sizeof h.toboard];
        std::memcpy(destination, h.toboard, sizeof destination);
        bool accepted = testmaildirectory() && lookupboard(destination, s->sysop) != 0;
        restore_context(source);
        if (!accepted) {
          putf(ms(text_board_refused), destination);
          stop = true;
          break;
        }
        int result = store_hooks.mail_transfer(param);
        int destination_personal = s->personal;
        s->personal = source.personal;
        if (result == 0) {
          putf(ms(text_transfer_failed), destination);
          stop = true;
        } else if (result != transfer_nothing) {
          if (!destination_personal && !s->personal) markerased(erase_transfer, 0);
          changed++;
        }
        break;
      }
      case op_lifetime: {
        char* end = nullptr;
        long days = std::strtol(param, &end, 10);
        if (!param[0] || end == param || days < 0) {
          putf(ms(text_no_lifetime));
          stop = true;
        } else if (!is_erased) {
          marklifetime(static_cast<int>(days > lifetime_code_max ? lifetime_code_max : days));
          changed++;
        }
        break;
      }
      case op_reply:
      case op_comment:
        mbreply(operation == op_comment);
        changed++;
        break;
      case op_unread:
        if (h.readbyaddressee || s->sysop) {
          markread(1);
          changed++;
        }
        break;
      case op_hold: changed += hold_toggle(); break;
      default: stop = true; break;
    }
    if (stop || outbreak()) break;
    f = s_fopen(s->listpath, "srb");
  }
  if (f) s_fclose(f);
  s->personal = board_personal;
  if (!interactive) return changed;
  if (!changed) {
    if (!stop) putf(ms(refused ? text_not_yours : text_nothing));
    return 0;
  }
  int action = 0;
  switch (operation) {
    case op_erase: action = text_erased; break;
    case op_unerase:
    case op_unread: action = text_reset; break;
    case op_readdress: action = text_readdressed; break;
    case op_transfer: action = text_transferred; break;
    case op_lifetime: action = text_lifetime; break;
    case op_hold:
      if (changed == 1)
        putf(ms(text_hold_one));
      else
        putf(ms(text_hold_many), changed);
      return changed;
    default: return changed;
  }
  if (changed == 1)
    putf(ms(text_one), ms(action));
  else
    putf(ms(text_many), changed, ms(action));
  return changed;
}
