// Reading: the read lock, READ/HEADER/KOPF (mbread) and NEXT (mbnext), the
// shown mail (read_file, putreadheader, putreadpath, sendbin), the read list
// and read mark (markread) and the read acknowledgement. The option letters
// are in options.cpp, the reply in reply.cpp.
//
// Mail file lines read here: 1 header line, 2 forward line, 3 read line (36
// slots of 7: a reader's callsign and a blank, filled with "."), 4 subject,
// then the R: lines, this mailbox's header lines and the text.
#include "store/reading.h"

#include <strings.h>
#include <algorithm>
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
#include "store/erase.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/mailfile.h"
#include "store/options.h"
#include "store/store_int.h"
#include "store/storing.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/macros.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int rline_max = 127;           // characters of an R: line looked at
constexpr int path_wrap = 64;            // "Path: " continues on a new line after this
constexpr int piece_cut = 66;            // read list pieces are cut at a blank after this
constexpr int ack_tail = 6;              // "/ack" is looked for in the last bytes
constexpr int ack_subject = 30;
constexpr int sendline_max = 140;        // SEND line of a reply
constexpr int bin_yield_bytes = 256;
constexpr int word_max = 39;
constexpr long kbytes_from = 999999;
constexpr int lines_text_max = 255;      // header lines shown by HEADER and KOPF

int upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

bool forward_session() {
  int j = own()->job;
  return j >= job_fwdlink && j <= job_fbb_error;
}

// The record's 126 characters of text as a string.
void record_text(const index_record& r, char* out) {
  std::memcpy(out, &r, offsetof(index_record, crlf));
  out[offsetof(index_record, crlf)] = 0;
  for (std::size_t i = 0; i < offsetof(index_record, crlf); i++)
    if (!out[i]) out[i] = ' ';
}

bool read_record_at(std::FILE* f, long number, index_record& r) {
  return std::fseek(f, (number - 1) * static_cast<long>(index_record_size), SEEK_SET) == 0 &&
         std::fread(&r, sizeof r, 1, f) == 1;
}

void record_name(const index_record& r, char* name) {
  std::memcpy(name, r.name, mailname_len);
  name[mailname_len] = 0;
}

// Slot index of call in a read line, or -1.
int read_slot(const char* line, const char* call) {
  std::size_t n = std::strlen(call);
  if (!n || n >= read_slot_len) return -1;
  for (int i = 0; (i + 1) * read_slot_len <= static_cast<int>(std::strlen(line)); i++) {
    const char* slot = line + i * read_slot_len;
    if (std::strncmp(slot, call, n) == 0 && slot[n] == ' ') return i;
  }
  return -1;
}

// The readers of a read line, separated by blanks.
void readers_of(const char* line, char* out, std::size_t size) {
  std::size_t n = 0;
  out[0] = 0;
  for (int i = 0; (i + 1) * read_slot_len <= static_cast<int>(std::strlen(line)); i++) {
    const char* slot = line + i * read_slot_len;
    if (slot[0] == '.') continue;
    char call[read_slot_len + 1];
    int k = 0;
    for (; k < read_slot_len && slot[k] != ' ' && slot[k] != '.'; k++) call[k] = slot[k];
    call[k] = 0;
    if (n) n = store_int::append(out, size, n, " ");
    n = store_int::append(out, size, n, call);
  }
}

// "Read: " lines of at most read_piece_max characters, cut at a blank
// after piece_cut.
void put_readers(const char* list) {
  const char* p = list;
  while (*p) {
    std::size_t n = std::strlen(p);
    if (n > static_cast<std::size_t>(read_piece_max)) {
      n = piece_cut;
      while (p[n] && p[n] != ' ' && n < static_cast<std::size_t>(read_piece_max)) n++;
    }
    putf("Read: %.*s\n", static_cast<int>(n), p);
    p += n;
    while (*p == ' ') p++;
  }
}

bool starts_nocase(const char* text, const char* word) {
  return strncasecmp(text, word, std::strlen(word)) == 0;
}

// A header line that HEADER and KOPF show after the path.
bool shown_header_line(const char* line) {
  static const char* const words[] = {"from", "to", "reply-to", "de", "transfer"};
  for (const char* w : words)
    if (starts_nocase(line, w)) return true;
  return std::strncmp(line, "X-Transfer", 10) == 0;
}

// Whether the last line of the mail file (found within its last ack_tail
// bytes) begins with "/ack"; f stands at the end of the file.
bool ack_requested(std::FILE* f) {
  long end = std::ftell(f);
  long from = end > ack_tail ? end - ack_tail : 0;
  char tail[ack_tail + 1] = {};
  if (end <= 0 || std::fseek(f, from, SEEK_SET) != 0) return false;
  std::size_t n = std::fread(tail, 1, static_cast<std::size_t>(end - from), f);
  while (n && (tail[n - 1] == '\n' || tail[n - 1] == '\r')) n--;
  tail[n] = 0;
  const char* line = std::strrchr(tail, '\n');
  if (line)
    line++;
  else if (from == 0)
    line = tail;
  else
    return false;
  return starts_nocase(line, "/ack");
}

// The read acknowledgement of a personal mail read by its addressee.
void read_ack() {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  if (!intake_hooks.genmail || !notice_allowed()) return;
  char header[sendline_max + 1], text[sendline_max + 1], when[time_text_size];
  formattime(nowutc(), style_date_time, when);
  std::snprintf(header, sizeof header, "SA %s < %s ACK:%.*s", h.from, m.boxcall, ack_subject, h.subject);
  std::snprintf(text, sizeof text, "Your mail to %s @ %s was read on %s\n", h.to, h.at, when);
  intake_hooks.genmail(header, text);
}

void put_flag_line() {
  const char* f = own()->mail.flags;
  putf("X-Flags: Type %c Hold %c Prop %c Rep %c Cont %c Erase %c\n", f[fl_type], f[fl_hold],
       f[fl_prop], f[fl_rep], f[fl_cont], f[fl_erase]);
}

}  // namespace

// ---- the read lock -------------------------------------------------------------

int readlock_of_board() {
  session_t* s = own();
  if (!s->personal || s->sysop) return 0;
  char me[call_size];
  store_int::own_call(me);
  user_view mine = own_user_view();
  if (std::strcmp(s->board, me) == 0) return m.userpw > 1 && !s->loginpw ? mine.readlock : 0;
  user_view owner;
  load_user_view(s->board, owner);
  int lock = owner.readlock;
  if (lock != 1 && mine.readlock) lock = mine.readlock;
  return lock;
}

int lock_hides(const index_record& r, int lock) {
  if (!lock) return 0;
  char me[call_size], from[from_max + 1];
  store_int::own_call(me);
  int i = 0;
  for (; i < from_max && r.from[i] != ' '; i++) from[i] = r.from[i];
  from[i] = 0;
  if (std::strcmp(from, me) == 0) return 0;
  return lock == 2 || r.board[7] != 'R';
}

int concerns_reader() {
  session_t* s = own();
  if (s->sysop || forward_session()) return 1;
  char me[call_size];
  store_int::own_call(me);
  return std::strcmp(s->mail.to, me) == 0 || std::strcmp(s->mail.from, me) == 0;
}

// ---- the mail context --------------------------------------------------------

void save_context(mail_context& c) {
  session_t* s = own();
  std::memcpy(c.board, s->board, sizeof c.board);
  std::memcpy(c.boardfull, s->boardfull, sizeof c.boardfull);
  std::memcpy(c.boarddir, s->boarddir, sizeof c.boarddir);
  c.personal = s->personal;
  c.lifetime = s->lifetime;
  c.minlifetime = s->minlifetime;
  c.mail = s->mail;
  std::memcpy(c.dirmask, s->dirmask, sizeof c.dirmask);
  std::memcpy(c.mailname, s->mailname, sizeof c.mailname);
  std::memcpy(c.mailpath, s->mailpath, sizeof c.mailpath);
  std::memcpy(c.listpath, s->listpath, sizeof c.listpath);
}

void restore_context(const mail_context& c) {
  session_t* s = own();
  std::memcpy(s->board, c.board, sizeof c.board);
  std::memcpy(s->boardfull, c.boardfull, sizeof c.boardfull);
  std::memcpy(s->boarddir, c.boarddir, sizeof c.boarddir);
  s->personal = c.personal;
  s->lifetime = c.lifetime;
  s->minlifetime = c.minlifetime;
  s->mail = c.mail;
  std::memcpy(s->dirmask, c.dirmask, sizeof c.dirmask);
  std::memcpy(s->mailname, c.mailname, sizeof c.mailname);
  std::memcpy(s->mailpath, c.mailpath, sizeof c.mailpath);
  std::memcpy(s->listpath, c.listpath, sizeof c.listpath);
}

// ---- READ, HEADER, KOPF, NEXT ------------------------------------------------------

// mbread:
// 1. Option words, the search text and the range leave the arguments; the
//    word left names the board (default session.curboard).
// 2. Without a range or search the newest mail that is not erased is read
//    (with V the newest record), else the range.
// 3. Records hidden by the search, the read lock or (for non-sysops) the
//    erase mark are skipped; the index is closed while a mail is shown and
//    opened again at the next record.
int mbread(char* arguments, int headeronly) {
  t_setfunc("mbread");
  session_t* s = own();
  char search[search_read_max + 1];
  takeselection(arguments, search, search_read_max);
  bool quiet_given = optgiven('Q');
  if (!quiet_given) {
    putf("\n");
    emptylines();
  }
  char word[word_max + 1];
  getword(arguments, word, word_max);
  if (!word[0]) {
    if (s->curboard[0])
      copy_cut(word, sizeof word, s->curboard);
    else
      store_int::own_call(word);   // the first READ of a session: the own mailbox
  }
  char name[boardname_max + 1];
  if (!typed_board(word, name, sizeof name)) return 0;
  if (!lookupboard(name, s->sysop)) {
    putf(ms(text_board_not_found), name);
    return 0;
  }
  copy_cut(s->curboard, sizeof s->curboard, s->boardfull);
  int board_personal = s->personal;
  if (!board_personal && intake_hooks.quotacheck && intake_hooks.quotacheck()) return 0;
  std::FILE* f = preparedir(name, 0);
  long count = f ? index_records(f) : 0;
  mailoptions(lo_iread, board_personal);
  long first = s->range.first, last = s->range.last;
  long erased = 0;
  if (!s->range.given && !search[0]) {
    index_record r;
    long i = count;
    for (; i >= 1; i--)
      if (read_record_at(f, i, r) && (r.mark == '>' || opt('V'))) break;
    if (i < 1) erased = count;
    first = i < 1 ? count + 1 : i;
    last = count;
  }
  if (first < 1) first = 1;
  if (last > count) last = count;
  int lock = readlock_of_board();
  int shown = 0;
  for (long number = first; f && number <= last; number++) {
    index_record r;
    if (!read_record_at(f, number, r)) break;
    if (search[0]) {
      char text[index_record_size];
      record_text(r, text);
      if (!stristr(text, search)) continue;
    }
    if (lock_hides(r, lock)) continue;
    s->personal = board_personal;
    if (!board_personal && intake_hooks.quotacheck && intake_hooks.quotacheck()) break;
    if (r.mark != '>' && !s->sysop) {
      erased++;
      continue;
    }
    rec2head(r);
    char mailname[mailname_len + 1];
    record_name(r, mailname);
    mail_paths(mailname);
    mailoptions(lo_iread, board_personal);
    if (shown && !opt('Q')) putf("%.*s\n", separator_len, "-------------------------------------------------------------------------------");
    s->lastnum = static_cast<unsigned>(number);
    s_fclose(f);
    f = nullptr;
    read_file(headeronly);
    copy_cut(s->lastboard, sizeof s->lastboard, s->boardfull);
    shown++;
    if (!headeronly && !(optgiven('G') && concerns_reader())) markread(0);
    if (s->job == job_tell) break;
    if (!headeronly && opt('N') && concerns_reader() && askyesno(ms(text_erase_question)) == 1) {
      if (markerased('E', 0)) putf(ms(text_mail_erased));
    }
    if (outbreak()) break;
    f = s_fopen(s->listpath, "srb");
  }
  if (f) s_fclose(f);
  s->personal = board_personal;
  if (!shown && !quiet_given) putf(ms(erased ? text_only_erased : text_no_matching_mail));
  return shown > 0;
}

int mbnext(char* arguments) {
  t_setfunc("mbnext");
  session_t* s = own();
  takeoptions(arguments);
  if (!s->lastnum || !s->lastboard[0]) {
    putf(ms(text_which_mail));
    return 0;
  }
  unsigned number = s->lastnum;
  if (optgiven('R') && number > 1)
    number--;
  else
    number++;
  // R chose the direction; it is not the read-list letter here
  s->addopt &= ~letter_bit('R');
  char line[sizeof s->lastboard + 16 + word_max];
  std::snprintf(line, sizeof line, "%s %u", s->lastboard, number);
  return mbread(line, 0);
}

// ---- the shown mail ------------------------------------------------------------------

void putreadheader(std::time_t t) {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  char line[putf_max], piece[time_text_size + 16];
  std::size_t n = 0;
  auto add = [&](const char* text) { n = store_int::append(line, sizeof line, n, text); };
  line[0] = 0;
  if (opt('A')) {
    std::snprintf(piece, sizeof piece, "%-6s ", h.from);
    add(piece);
  }
  if (opt('E')) {
    std::snprintf(piece, sizeof piece, "> %-8s ", h.to);
    add(piece);
  }
  if (opt('D')) {
    datetime_text(t, piece);
    add(piece);
    add(" ");
  }
  if (opt('J')) {
    for (int i = 0; i < mailname_len && s->mailname[i]; i++) piece[i] = static_cast<char>(upper(s->mailname[i]));
    piece[std::min<std::size_t>(mailname_len, std::strlen(s->mailname))] = 0;
    add(piece);
    add(" ");
  }
  if (opt('T')) {
    formattime(t, style_dd_mm, piece);
    add(piece);
    add(" ");
  }
  if (opt('Z')) {
    std::snprintf(piece, sizeof piece, "%u Lines ", static_cast<unsigned>(h.lines));
    add(piece);
  }
  if (opt('B')) {
    if (h.size > kbytes_from)
      std::snprintf(piece, sizeof piece, "%lu kBytes ", static_cast<unsigned long>(h.size) / 1024);
    else
      std::snprintf(piece, sizeof piece, "%lu Bytes ", static_cast<unsigned long>(h.size));
    add(piece);
  }
  if (opt('L')) {
    if (s->lifetime == lifetime_code_max) {
      add("#999 ");
    } else {
      long days = static_cast<long>((nowutc() - t) / seconds_per_day);
      std::snprintf(piece, sizeof piece, "#%ld ", s->lifetime - days);
      add(piece);
    }
    std::snprintf(piece, sizeof piece, "(%d) ", h.ltrequest);
    add(piece);
  }
  if (opt('F') && h.fwdfrom[0]) {
    add(h.fwdfrom);
    add(" ");
  }
  if (opt('M')) {
    add("@ ");
    add(h.at);
  }
  putf("%s\n", line);
  if (opt('I') && h.bid[0]) putf(h.flags[fl_type] == 'B' ? "BID : %s\n" : "MID : %s\n", h.bid);
  if (opt('H')) put_flag_line();
}

// putreadpath: the R: lines that follow the subject, each at most rline_max
// characters (a longer line is read whole, its rest not looked at). H shows
// them unchanged; P shows the hosts after "@" as "Path: A<B<C"; U shows the
// last one, the origin's, as "Sent: ".
long putreadpath(std::FILE* f, int) {
  long position = std::ftell(f);
  char line[rline_max + 1], last[rline_max + 1] = "";
  int count = 0, column = 0;
  for (;;) {
    long length = mailfile_line(f, line, sizeof line);
    if (length < 0 || std::strncmp(line, "R:", 2) != 0) break;
    position += length;
    rtrim(line);
    count++;
    std::memcpy(last, line, sizeof last);
    if (opt('H')) {
      putf("%s\n", line);
      continue;
    }
    if (!opt('P')) continue;
    const char* at = std::strchr(line, '@');
    if (!at) continue;
    at++;
    if (*at == ':') at++;
    char host[rline_max + 1];
    int k = 0;
    for (; at[k] && at[k] != '.' && at[k] != ' ' && k < rline_max; k++) host[k] = at[k];
    host[k] = 0;
    if (!column) {
      putf("Path: ");
      column = 6;
    } else if (column + k + 1 > path_wrap) {
      putf("\n      <");
      column = 7;
    } else {
      putf("<");
      column++;
    }
    putf("%s", host);
    column += k;
  }
  if (count && !opt('H')) {
    if (column) putf("\n");
    if (opt('U')) putf("Sent: %.73s\n", last);
  }
  std::fseek(f, position, SEEK_SET);
  return position;
}

// read_file:
// 1. The header line is parsed (stored mode) and the options computed; the
//    header by the letters (not with Q).
// 2. Forward line (HEADER and KOPF), read list (R), subject (W), path.
// 3. HEADER and KOPF end with the header lines and "..."; READ sends the
//    text and, at binoffset, the binary part.
// 4. A personal mail read the first time by its addressee may send a read
//    acknowledgement; READ counts the mail as read.
void read_file(int headeronly) {
  t_setfunc("read_file");
  session_t* s = own();
  std::FILE* f = open_mail_for_user("lrb");
  if (!f) return;
  char line[mail_line_size];
  mailheader_t& h = s->mail;
  uint32_t o = mailoptions(lo_iread, s->personal);
  if (std::strcmp(s->via, "Import") == 0) o |= letter_bit('X');
  if (headeronly)
    for (char c : "ABDEFILMPRTUWYZ")
      if (c) o |= letter_bit(c);
  s->options = o;
  bool quiet = opt('Q');
  std::time_t t = f2time(s->mailname);
  if (!quiet) putreadheader(t);
  mailfile_line(f, line, sizeof line);
  if (headeronly) {
    std::size_t n = std::strlen(line);
    while (n && line[n - 1] == '.') line[--n] = 0;
    if (n) putf("Forw: %.*s\n", read_piece_max, line);
  }
  mailfile_line(f, line, sizeof line);
  char me[call_size];
  store_int::own_call(me);
  h.readbyaddressee = read_slot(line, me) >= 0;
  if (opt('R') && !quiet) {
    char readers[readline_len + 1];
    readers_of(line, readers, sizeof readers);
    if (readers[0]) put_readers(readers);
  }
  mailfile_line(f, line, subject_max);
  copy_cut(h.subject, sizeof h.subject, line);
  if (opt('W') && !quiet) putf(m.smoothheader ? "%s\n" : "Subj: %s\n", h.subject);
  if (!quiet) putreadpath(f, headeronly);
  if (headeronly) {
    char text[lines_text_max + 1];
    for (;;) {
      long length = mailfile_line(f, text, sizeof text);
      if (length < 0) break;
      if (!text[0]) continue;
      if (!shown_header_line(text)) break;
      putf("%s\n", text);
    }
    putf("...\n");
    s_fclose(f);
    return;
  }
  long position = std::ftell(f);
  bool binary = false;
  int previous = '\n';
  unsigned char buffer[512];
  for (bool done = false; !done;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (!n) break;
    for (std::size_t i = 0; i < n; i++, position++) {
      if (h.binoffset && position == h.binoffset) {
        std::fseek(f, position, SEEK_SET);
        sendbin(f);
        binary = true;
        done = true;
        break;
      }
      putch(buffer[i]);
      previous = buffer[i];
      if (previous == '\n' && outbreak()) {
        done = true;
        break;
      }
    }
  }
  char to_me[call_size];
  store_int::own_call(to_me);
  if (!binary && h.flags[fl_type] == 'P' && !h.readbyaddressee && std::strcmp(h.to, to_me) == 0 &&
      !optgiven('G')) {
    std::fseek(f, 0, SEEK_END);
    if (ack_requested(f)) read_ack();
  }
  s_fclose(f);
  if (!(previous == '\n' && quiet)) putf("\n");
  s->sentcount++;
  if (store_hooks.count_read) store_hooks.count_read(s->call);
}

void sendbin(std::FILE* f) {
  t_setfunc("sendbin");
  session_t* s = own();
  long start = std::ftell(f);
  char head[binary_block + 1] = {};
  std::size_t got = std::fread(head, 1, binary_block, f);
  head[got] = 0;
  cutline(head);
  if (std::strncmp(head, "#BIN#", 5) != 0) trace(trace_serious, "sendbin", "not at binstart");
  bool user = !forward_session();
  if (user && opt('X')) {
    putf("*** %s\n", head);
    return;
  }
  if (!user || !opt('Q')) putf("%s\n", head);
  putflush();
  if (opt('V')) {
    char answer[word_max + 1];
    readline_whole(answer, word_max);
    if (std::strncmp(answer, "#OK#", 4) != 0) return;
  }
  std::time_t begin = nowutc();
  unsigned long sent = 0;
  unsigned timeout = forward_session() ? m.fwdtimeout : m.usrtimeout;
  std::fseek(f, start + binary_block, SEEK_SET);
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    putbyte(c);
    if (++sent % bin_yield_bytes == 0) {
      t_timeout(timeout);
      t_yield(y_slice);
    }
  }
  putflush();
  uint16_t crc = 0;
  if (store_hooks.crcfile) store_hooks.crcfile(s->mailpath, start + binary_block, &crc);
  if (user && !opt('Q')) {
    long seconds = static_cast<long>(nowutc() - begin);
    if (seconds > 0)
      putf("\nBIN-TX OK %05u / %04Xh, %lu bit/s\n", crc, crc, 8 * sent / static_cast<unsigned long>(seconds));
    else
      putf("\nBIN-TX OK %05u/%04Xh\n", crc, crc);
  }
}

// ---- the read mark -----------------------------------------------------------------

// markread:
// 1. Mark: the reader's callsign and a blank over the first free slot of
//    the read line, when it is not there yet (no free slot: not recorded).
//    Unread (sysops): the read line becomes dots again.
// 2. In the reader's own mailbox the index record's byte 22 becomes "R"
//    (mark) or blank (unread).
void markread(int unread) {
  t_setfunc("markread");
  session_t* s = own();
  char me[call_size];
  store_int::own_call(me);
  if (std::FILE* f = s_fopen(s->mailpath, "sr+b")) {
    char line[mail_line_size];
    long l1 = mailfile_line(f, line, header_line_max + 1);
    long l2 = mailfile_line(f, line, sizeof line);
    long l3 = l1 < 0 || l2 < 0 ? -1 : mailfile_line(f, line, sizeof line);
    if (l3 >= 0) {
      long at = l1 + l2;
      std::size_t len = std::strlen(line);
      std::size_t n = std::strlen(me);
      if (!unread && n && n < static_cast<std::size_t>(read_slot_len) && read_slot(line, me) < 0) {
        for (std::size_t i = 0; (i + 1) * read_slot_len <= len; i++) {
          if (std::strncmp(line + i * read_slot_len, ".......", read_slot_len) != 0) continue;
          char slot[read_slot_len];
          std::memset(slot, '.', sizeof slot);
          std::memcpy(slot, me, n);
          slot[n] = ' ';
          std::fseek(f, at + static_cast<long>(i * read_slot_len), SEEK_SET);
          std::fwrite(slot, 1, read_slot_len, f);
          break;
        }
      } else if (unread && s->sysop) {
        std::memset(line, '.', len);
        std::fseek(f, at, SEEK_SET);
        std::fwrite(line, 1, len, f);
      }
    }
    s_fclose(f);
  }
  if (std::strcmp(s->board, me) != 0) return;
  if (std::FILE* f = s_fopen(s->listpath, "sr+b")) {
    int found = 0;
    seek_fname(f, s->mailname, &found);
    long at = std::ftell(f);
    index_record r;
    if (found && std::fread(&r, sizeof r, 1, f) == 1) {
      char from = unread ? 'R' : ' ', to = unread ? ' ' : 'R';
      if (r.board[7] == from) {
        std::fseek(f, at + static_cast<long>(offsetof(index_record, board)) + 7, SEEK_SET);
        std::fputc(to, f);
      }
    }
    s_fclose(f);
  }
}
