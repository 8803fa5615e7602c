// The SEND-line parser mbsend_parse (SEND commands, stored header lines, the
// words of TRANSFER), the readers of a mail file's header line (scanheader on
// the current mail file among them) and the bounded line reader of mail files.
#include "store/header.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/hooks.h"
#include "store/store_int.h"
#include "util/callsign.h"
#include "util/codes.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int ltrequest_word_max = 5;
constexpr int lifetime_chars = 3;
constexpr int lines_chars = 2, size_chars = 3, binoffset_chars = 3;
constexpr int flags_field = 17;            // "|" field: 16 flags and the blank after them

// Characters available at p, at most n (the line may end early).
int available(const char* p, int n) { return static_cast<int>(strnlen(p, static_cast<std::size_t>(n))); }

// n code characters at p as a number; 0 when the line ends early.
unsigned long code_at(const char* p, int n) {
  // A code cut short by the line end counts as 0 instead of being read past the terminator.
  return available(p, n) == n ? ascdez(p, n) : 0;
}

void clear_header(mailheader_t& h) {
  h.subject[0] = h.to[0] = h.from[0] = h.at[0] = h.bid[0] = h.fwdfrom[0] = 0;
  h.size = h.lines = h.ltrequest = 0;
  h.binoffset = 0;
}

}  // namespace

// The count includes dropped characters and the line end, so callers can add it up to file
// offsets. With size 4, "ABCDE" and a newline give "ABC" and 6; an empty line gives 1, which keeps
// it apart from the end of the file.
long mailfile_line(std::FILE* f, char* buffer, int size) {
  long length = 0;
  int n = 0;
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    length++;
    if (c == '\n') break;
    if (n < size - 1) buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = 0;
  // A last line without a newline still counts as a line; only a read that got no byte at all is
  // the end.
  if (c == EOF && length == 0) return -1;
  if (n && buffer[n - 1] == '\r') buffer[--n] = 0;
  return length;
}

int mbsend_parse(const char* line, int mode) {
  session_t* s = current_session;
  if (!s) return 0;
  mailheader_t& h = s->mail;
  // In words mode the fields that the line does not name keep their earlier values.
  if (mode != parse_words) clear_header(h);
  std::memset(h.flags + fl_named, '!', mail_flag_count - fl_named);
  h.flags[mail_flag_count] = 0;
  // For a SEND line the named flags stay as they were before the call; in the other modes they
  // start unset, with "?" as the type still to be found.
  if (mode != parse_send) {
    std::memset(h.flags, '!', fl_named);
    h.flags[fl_type] = '?';
  }
  const char* p = getquoted(line, h.to, to_max);
  upper_case(h.to);
  replacechar(h.to, '/', '_');
  replacechar(h.to, '\\', '_');
  std::memcpy(h.toboard, h.to, sizeof h.toboard);
  s->personal = callvalid(h.toboard);
  // Each field is known by its leading character, so the order is free until the subject, which
  // takes the rest of the line.
  while (*p && *p != '\n' && *p != '\r') {
    char c = *p;
    // A "#" before anything but a digit or a blank is no lifetime: "#TEST" starts the subject.
    if (c == '#' && (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == ' ')) {
      char word[ltrequest_word_max + 1];
      p = getquoted(p + 1, word, ltrequest_word_max);
      long v = std::atol(word);
      // Values outside 0 to 999 become 0, so "#1000" asks for no lifetime.
      h.ltrequest = v < 0 || v > 999 ? 0 : static_cast<int>(v);
      if (mode == parse_stored) {
        char life[lifetime_chars + 1];
        int n = available(p, lifetime_chars);
        std::memcpy(life, p, static_cast<std::size_t>(n));
        life[n] = 0;
        s->lifetime = std::atoi(life);
        p += n;
      }
    } else if (c == '$') {
      p = getquoted(p + 1, h.bid, bid_max);
      upper_case(h.bid);
    } else if (c == '<') {
      p = getquoted(p + 1, h.from, from_max);
      upper_case(h.from);
    } else if (c == '~' && mode == parse_stored) {
      p = getquoted(p + 1, h.fwdfrom, fwdfrom_max);
      upper_case(h.fwdfrom);
    } else if (c == '@') {
      // The address field is blank: only the "@" is skipped, so that no later field is taken for
      // the address.
      if (p[1] == ' ' && p[2] == ' ') {
        p++;
        continue;
      }
      p = getquoted(p + 1, h.at, at_max);
      upper_case(h.at);
      // The part from "-" on is dropped unless the address contains the mailbox's own call.
      if (!m.boxcall[0] || !std::strstr(h.at, m.boxcall)) cutat(h.at, '-');
    } else if (c == '%' && mode == parse_stored) {
      int n = available(p + 1, lines_chars + size_chars);
      // Lines and size are taken together or not at all: with fewer than five characters left both
      // are 0.
      bool whole = n == lines_chars + size_chars;
      uint32_t size = whole ? static_cast<uint32_t>(ascdez(p + 1 + lines_chars, size_chars)) : 0;
      h.lines = whole ? static_cast<int>(ascdez(p + 1, lines_chars)) : 0;
      h.size = static_cast<long>(sizevalue(size));
      p += 1 + n;
    } else if (c == '=' && mode == parse_stored) {
      h.binoffset = static_cast<long>(code_at(p + 1, binoffset_chars));
      p += 1 + available(p + 1, binoffset_chars);
    } else if (c == '|') {
      // Flags count from a stored header or in send mode 0; otherwise they are skipped. At most
      // the six named ones are copied, the spares stay "!".
      if (mode == parse_stored || s->sendmode == 0) {
        int n = available(p + 1, fl_named);
        std::memcpy(h.flags, p + 1, static_cast<std::size_t>(n));
      }
      p += 1 + available(p + 1, flags_field);
    } else if (c == ' ') {
      p++;
    } else {
      // In words mode the first other character ends the parse and the stored subject is kept.
      if (mode == parse_words) break;
      copy_cut(h.subject, sizeof h.subject, p);
      cutline(h.subject);
      break;
    }
  }
  // Blanks and control characters in the flags, as a short "|" field may leave them, are turned
  // back into the unset marks.
  if (static_cast<unsigned char>(h.flags[fl_type]) < '!') h.flags[fl_type] = '?';
  for (int i = fl_hold; i < fl_named; i++)
    if (static_cast<unsigned char>(h.flags[i]) < '!') h.flags[i] = '!';
  // This needs the final to and at, so it must follow the loop.
  if (h.flags[fl_type] == '?') h.flags[fl_type] = mailtype(h.to, h.at);
  if (mode == parse_send) {
    if (!h.from[0] && s->sendmode == 0) copy_cut(h.from, sizeof h.from, s->call);
    if (!h.bid[0]) {
      // In the other send modes a bulletin without a BID is marked "NOBID" and gets no new one.
      if (s->sendmode == 0 || s->personal) {
        if (store_hooks.newbid) copy_cut(h.bid, sizeof h.bid, store_hooks.newbid());
      } else {
        std::snprintf(h.bid, sizeof h.bid, "NOBID");
      }
    }
    if (s->sendmode == 1) copy_cut(h.fwdfrom, sizeof h.fwdfrom, s->call);
  }
  // The cast keeps a first character above 127 from being returned as a negative number.
  return static_cast<unsigned char>(h.to[0]);
}

long read_mail_header(std::FILE* f) {
  char line[header_line_max + 1];
  long length = mailfile_line(f, line, sizeof line);
  // Parsing "" for an empty file clears the record, so nothing of the previous mail remains in it.
  mbsend_parse(length >= 0 ? line : "", parse_stored);
  return length;
}

// Needs a current session, and the caller must close the file.
std::FILE* open_mail_for_user(const char* mode) {
  session_t* s = current_session;
  std::FILE* f = s_fopen(s->mailpath, mode);
  if (!f) {
    putf(ms(text_cannot_open), s->mailpath);
    return nullptr;
  }
  read_mail_header(f);
  return f;
}

int scanheader() {
  t_setfunc("scanheader");
  session_t* s = current_session;
  if (!s) return 0;
  std::FILE* f = s_fopen(s->mailpath, "srt");
  if (!f) return 0;
  char skip[header_line_max + 1];
  long first = read_mail_header(f);
  long second = mailfile_line(f, skip, sizeof skip);
  long third = mailfile_line(f, skip, sizeof skip);
  s_fclose(f);
  long text = static_cast<long>(filesize(s->mailpath));
  for (long n : {first, second, third})
    if (n > 0) text -= n;
  if (s->job == job_fbb_txproposal) s->mail.size = text;
  return 1;
}
