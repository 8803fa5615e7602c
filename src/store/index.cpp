// Index records of list.vrn and check.vrn: make_record and rec2head, the
// binary search seek_fname, reading a mail file into its record
// (read_mail_record), add_dirlist, cutting a torn record, preparedir with
// its first-record check.
//
// Invariants:
// 1. An index holds whole 128-byte records; a torn record left at the end
//    by a killed append is cut off before the next append (the mail it
//    belonged to comes back with the next rebuild).
// 2. A mail file is indexed only when it is complete: not open for writing
//    and with a header line, forward line, read line and a size.
#include "store/index.h"

#include <unistd.h>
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
#include "store/header.h"
#include "store/hooks.h"
#include "store/rebuild.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "util/callsign.h"
#include "util/codes.h"
#include "util/endian.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int mail_line_max = 300;               // forward line 168, read line 252
constexpr int at_index_max = 6;
constexpr int days_min = -99;
constexpr int old_subject_at = 61;               // records without flags

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Copies text into a blank-filled field of n bytes.
void put_field(char* field, const char* text, int n) {
  for (int i = 0; i < n && text[i]; i++) field[i] = text[i];
}

// A field read back: its characters up to the first blank (or n).
void get_field(char* out, const char* field, int n) {
  int i = 0;
  for (; i < n && field[i] != ' ' && field[i]; i++)
    out[i] = field[i] >= 'a' && field[i] <= 'z' ? static_cast<char>(field[i] - 'a' + 'A') : field[i];
  out[i] = 0;
}

void printable(char* s) {
  for (; *s; s++)
    if (static_cast<unsigned char>(*s) < ' ') *s = '.';
}

const char* content_tag(const mailheader_t& h) {
  if (h.binoffset) return "(BIN) ";
  switch (h.flags[fl_cont]) {
    case '6': return "(7-) ";
    case '7': return "(7+) ";
    case '8': return "(7inf) ";
    case '9': return "(7txt) ";
    case 'H': return "(html) ";
    default: return "";
  }
}

// f2time of a record's name. The calendar conversion costs microseconds, and
// the records of an index come in runs of the same hour: the start of the
// hour is converted once and the minutes and seconds added to it.
std::time_t name_time(const char* name) {
  static char hour[5];
  static int year;
  static std::time_t hour_start;
  if (std::memcmp(hour, name, 4) != 0 || year != current_year()) {
    char start[mailname_len + 1] = "0000000";
    std::memcpy(start, name, 4);
    hour_start = f2time(start);
    std::memcpy(hour, name, 4);
    year = current_year();
  }
  int slot = namevalue(upper(name[5]));
  return hour_start + (namevalue(upper(name[4])) * 2 + slot / 15) * 60 + slot % 15 * 4;
}

bool read_record(std::FILE* f, long n, index_record& r) {
  return std::fseek(f, n * static_cast<long>(index_record_size), SEEK_SET) == 0 &&
         std::fread(&r, index_record_size, 1, f) == 1;
}

void position(std::FILE* f, long n) {
  std::fseek(f, n * static_cast<long>(index_record_size), SEEK_SET);
}

// Opens list.vrn for reading when its first record is well-formed; a
// damaged or too short index is deleted.
std::FILE* open_index(const char* path) {
  rewrite_recover(path);
  std::FILE* f = s_fopen(path, "srb");
  if (!f) return nullptr;
  index_record r;
  if (read_record(f, 0, r)) {
    if (r.lt == '<' && r.tilde == '~') {
      position(f, 0);
      return f;
    }
    trace(trace_serious, "preparedir", "kaputt %s", path);
  } else {
    trace(trace_serious, "preparedir", "len0 %s", path);
  }
  s_fclose(f);
  s_unlink(path);
  return nullptr;
}

}  // namespace

void cut_torn_record(const char* path) {
  long long size = filesize(path);
  long long rest = size % static_cast<long long>(index_record_size);
  if (!rest) return;
  int fd = s_open(path, "sr+b");
  if (fd < 0) return;
  trace(trace_serious, "appenddirlist", "corrupt %s", path);
  if (ftruncate(fd, size - rest) != 0) trace(trace_serious, "appenddirlist", "truncate %s", path);
  s_close(fd);
}

int record_ok(const index_record& r) { return r.lt == '<' && r.tilde == '~' && r.dash == '-'; }

void make_record(index_record& r, const char* name) {
  session_t* s = current_session;
  const mailheader_t& h = s->mail;
  std::memset(&r, ' ', sizeof r);
  for (int i = 0; i < mailname_len && name[i]; i++) r.name[i] = upper(name[i]);
  r.lt = '<';
  put_field(r.from, h.from, sizeof r.from);
  r.mark = h.erasemark ? h.erasemark : '>';
  put_field(r.board, s->board, sizeof r.board);
  if (s->personal && h.readbyaddressee) r.board[7] = 'R';
  r.tilde = '~';
  put_field(r.fwdfrom, h.fwdfrom, sizeof r.fwdfrom);
  r.at_sign = '@';
  for (int i = 0; i < at_index_max && h.at[i] && h.at[i] != '.' && h.at[i] != '-'; i++) r.at[i] = h.at[i];
  r.dollar = '$';
  put_field(r.bid, h.bid, sizeof r.bid);
  r.hash = '#';
  char life[4];
  int lifetime = s->lifetime < 0 ? 0 : s->lifetime > lifetime_forever ? lifetime_forever : s->lifetime;
  std::snprintf(life, sizeof life, "%3d", lifetime);
  std::memcpy(r.lifetime, life, sizeof r.lifetime);
  r.percent = '%';
  char counts[9];
  store_int::count_codes(h, counts);
  std::memcpy(r.lines, counts, sizeof r.lines + sizeof r.size);
  r.bar = '|';
  for (int i = 0; i < static_cast<int>(mail_flag_count); i++)
    r.flags[i] = static_cast<unsigned char>(h.flags[i]) > ' ' ? h.flags[i] : '!';
  r.dash = '-';
  char subject[index_subject_size + 1];
  store_int::append(subject, sizeof subject, store_int::append(subject, sizeof subject, 0, content_tag(h)),
                    h.subject);
  printable(subject);
  put_field(r.subject, subject, index_subject_size);
  r.crlf[0] = '\r';
  r.crlf[1] = '\n';
}

std::time_t rec2head(const index_record& r) {
  session_t* s = current_session;
  mailheader_t& h = s->mail;
  char name[mailname_len + 1];
  std::memcpy(name, r.name, mailname_len);
  name[mailname_len] = 0;
  std::time_t t = name_time(name);
  h.erasemark = r.mark != '>' ? r.mark : 0;
  get_field(h.from, r.from, sizeof r.from);
  get_field(h.to, r.board, sizeof r.board);
  std::memcpy(h.toboard, h.to, sizeof h.toboard);
  get_field(h.fwdfrom, r.fwdfrom, sizeof r.fwdfrom);
  get_field(h.at, r.at, sizeof r.at);
  get_field(h.bid, r.bid, sizeof r.bid);
  s->personal = callvalid(h.to);
  h.readbyaddressee = s->personal && r.board[7] == 'R';
  int lifetime = 0;
  for (char c : r.lifetime)
    if (c >= '0' && c <= '9') lifetime = lifetime * 10 + (c - '0');
  if (lifetime == lifetime_forever) {
    h.ltrequest = lifetime_forever;
  } else {
    long days = static_cast<long>((nowutc() - t) / seconds_per_day);
    long left = lifetime - days;
    h.ltrequest = static_cast<int>(left < days_min ? days_min : left);
  }
  h.lines = static_cast<int>(ascdez(r.lines, 2));
  h.size = static_cast<long>(sizevalue(static_cast<uint32_t>(ascdez(r.size, 3))));
  h.binoffset = 0;
  h.fwdlist[0] = 0;
  const char* subject;
  int subject_len;
  if (r.bar == '|') {
    for (int i = 0; i < static_cast<int>(mail_flag_count); i++)
      h.flags[i] = static_cast<unsigned char>(r.flags[i]) > ' ' ? r.flags[i] : '!';
    subject = r.subject;
    subject_len = index_subject_size;
  } else {
    std::memset(h.flags, '!', mail_flag_count);
    h.flags[fl_type] = s->personal ? 'P' : 'B';
    subject = reinterpret_cast<const char*>(&r) + old_subject_at;
    subject_len = static_cast<int>(offsetof(index_record, crlf)) - old_subject_at;
  }
  h.flags[mail_flag_count] = 0;
  int end = subject_len;
  while (end > 0 && subject[end - 1] == ' ') end--;
  for (int i = 0; i < end; i++)
    h.subject[i] = static_cast<unsigned char>(subject[i]) < ' ' ? '.' : subject[i];
  h.subject[end] = 0;
  return t;
}

long index_records(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long size = std::ftell(f);
  return size < 0 ? 0 : size / static_cast<long>(index_record_size);
}

std::time_t seek_fname(std::FILE* f, const char* name, int* found) {
  *found = 0;
  long n = index_records(f);
  index_record r;
  if (n == 0 || !read_record(f, n - 1, r)) {
    position(f, 0);
    return 0;
  }
  char last[mailname_len + 1];
  std::memcpy(last, r.name, mailname_len);
  last[mailname_len] = 0;
  std::time_t newest = f2time(last);
  int c = mailname_cmp(last, name);
  if (c == 0) {
    *found = 1;
    position(f, n - 1);
    return newest;
  }
  if (c < 0) {
    position(f, n);
    return newest;
  }
  long lo = 0, hi = n - 1;   // the record at hi sorts after name
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (!read_record(f, mid, r)) break;
    char here[mailname_len + 1];
    std::memcpy(here, r.name, mailname_len);
    here[mailname_len] = 0;
    c = mailname_cmp(here, name);
    if (c == 0) {
      *found = 1;
      position(f, mid);
      return newest;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  position(f, lo);
  return newest;
}

void board_paths() {
  session_t* s = current_session;
  store_int::join(s->dirmask, sizeof s->dirmask, s->boarddir, "*.*");
  store_int::join(s->listpath, sizeof s->listpath, s->boarddir, "list.vrn");
}

int mail_paths(const char* name) {
  session_t* s = current_session;
  char n[mailname_len + 1];
  int i = 0;
  for (; i < mailname_len && std::isalnum(static_cast<unsigned char>(name[i])); i++)
    n[i] = store_int::lower(name[i]);
  n[i] = 0;
  if (i < mailname_len || name[i]) {
    s->mailname[0] = s->mailpath[0] = 0;
    return 0;
  }
  std::memcpy(s->mailname, n, sizeof n);
  store_int::join(s->mailpath, sizeof s->mailpath, s->boarddir, n);
  return 1;
}

int read_mail_record(const char* name, int keepcont, index_record& r) {
  session_t* s = current_session;
  std::FILE* f = s_fopen(s->mailpath, "srt");
  if (!f) return -1;
  mailheader_t& h = s->mail;
  char toboard[sizeof h.toboard];
  std::memcpy(toboard, h.toboard, sizeof toboard);
  char cont = h.flags[fl_cont];
  long l1 = read_mail_header(f);
  char line[mail_line_max + 1];
  std::memcpy(h.toboard, toboard, sizeof toboard);
  if (keepcont) h.flags[fl_cont] = cont;
  h.erasemark = 0;
  long l2 = mailfile_line(f, line, sizeof line);
  if (l2 >= 0 && line[0] == '*' && line[1]) h.erasemark = line[1];
  long l3 = mailfile_line(f, line, sizeof line);
  h.readbyaddressee = l3 >= 0 && h.to[0] && std::strstr(line, h.to) != nullptr;
  long l4 = mailfile_line(f, line, subject_max + 1);
  s_fclose(f);
  if (!h.to[0] || l1 < 0 || l2 < 0 || l3 < 0 || l4 < 0 || h.size == 0) return 0;
  for (int i = 0; i < at_index_max && h.at[i]; i++)
    if (h.at[i] == '.' || h.at[i] == '-') h.at[i] = 0;
  h.at[at_index_max] = 0;
  rtrim(line);
  copy_cut(h.subject, sizeof h.subject, line);
  make_record(r, name);
  return 1;
}

void refuse_mail() {
  session_t* s = current_session;
  const mailheader_t& h = s->mail;
  s_unlink(s->mailpath);
  trace(trace_serious, "add_dirlist", "%s>%s $%s", h.from, s->board, h.bid);
}

void bid_file(const char* board, const char* name, char* file, std::size_t size) {
  char upper_name[mailname_len + 1];
  for (int i = 0; i <= mailname_len; i++) upper_name[i] = upper(name[i]);
  store_int::join(file, size, board, upper_name);
}

// add_dirlist:
// 1. Only 7-character names; a file that another task is writing is left.
// 2. read_mail_record: line 1 is parsed as a stored header line (toboard
//    kept, and cont with keepcont); line 2 gives the erase mark, line 3
//    whether the addressee has read the mail, line 4 the subject.
// 3. A mail without addressee, with a missing line or without text is
//    refused: its file is deleted and logged.
// 4. With a BID and a BID mode, the BID database learns the BID (or its new
//    file); in BID mode 1 a known BID refuses the mail.
// 5. The record goes to the end of the index. The check list is filled by
//    appenddirlist (store/commit) only: a rebuild makes no entries.
int add_dirlist(const char* name, std::FILE* index, int bidmode, int keepcont) {
  t_setfunc("add_dirlist");
  session_t* s = current_session;
  if (!s || !mail_paths(name)) return 0;
  if (s_state(s->mailpath) >= 2) return 0;
  index_record r;
  int read = read_mail_record(name, keepcont, r);
  if (read <= 0) {
    if (read == 0) refuse_mail();
    return 0;
  }
  mailheader_t& h = s->mail;
  if (h.bid[0] && bidmode && store_hooks.bidlookup) {
    char bid[bid_max + 1], file[bid_file_size];
    copy_cut(bid, sizeof bid, h.bid);
    bid_file(s->board, name, file, sizeof file);
    if (!store_hooks.bidlookup(bid)) {
      if (store_hooks.bidrein) store_hooks.bidrein(bid, file);
    } else if (bidmode == 1) {
      refuse_mail();
      return 0;
    } else if (store_hooks.bidnewfilename) {
      store_hooks.bidnewfilename(bid, file);
    }
  }
  if (std::fwrite(&r, index_record_size, 1, index) != 1) {
    trace(trace_serious, "add_dirlist", "write %s", s->listpath);
    return 0;
  }
  return 1;
}

std::FILE* preparedir(const char* name, int complain) {
  t_setfunc("preparedir");
  session_t* s = current_session;
  if (!s) return nullptr;
  if (!lookupboard(name, s->sysop)) {
    if (complain) putf(ms(text_board_not_found), name);
    return nullptr;
  }
  board_paths();
  std::FILE* f = open_index(s->listpath);
  if (!f && !s->filebusy) {
    createdirlist(0);
    f = open_index(s->listpath);
  }
  return f;
}
