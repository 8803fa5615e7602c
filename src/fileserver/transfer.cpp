// Transfer objects and their two plain kinds: text sending and receiving, and
// the AutoBIN sender and receiver with the CRC-16 of the data bytes. The
// received file lies under a hidden temporary name in the target's directory
// (deleted when the task ends during the transfer) and is renamed to the
// target only when it is complete and its CRC matches.
#include "fileserver/transfer.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "config/messages.h"
#include "forward/crc16.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "user/userhooks.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"

namespace {

constexpr int upload_line_max = 299;   // characters of one received text or header line

// Reads one received line without its line end; false when the input has
// ended (a line read with its end is never empty).
bool upload_line(char* line) {
  readline(line, upload_line_max, 0);
  std::size_t n = std::strlen(line);
  if (!n) return false;
  if (line[n - 1] == '\n') line[n - 1] = 0;
  return true;
}

bool regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Bits per second of n bytes since start (at least one second).
unsigned long rate(long n, std::time_t start) {
  std::time_t elapsed = wallclock() - start;
  return static_cast<unsigned long>(n) * 8 / static_cast<unsigned long>(elapsed < 1 ? 1 : elapsed);
}

// Opens the file for sending; null after telling the user.
FILE* open_for_sending(transfer_t* t, const char* mode) {
  FILE* f = s_fopen(t->file.fullpath, mode);
  if (!f) {
    putf(ms(text_cannot_open), t->file.fullpath);
    return nullptr;
  }
  if (t->file.delete_after) s_fsetopt(f, close_delete);
  return f;
}

int text_send(transfer_t* t) {
  FILE* f = open_for_sending(t, "lrt");
  if (!f) return 0;
  if (t->limit < 0 && -t->limit < t->file.size) {
    std::fseek(f, t->file.size + t->limit, SEEK_SET);
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {}
  }
  long sent = 0;
  int c, last = '\n';
  while ((c = std::fgetc(f)) != EOF) {
    putch(c);
    last = c;
    sent++;
    t_yield(y_slice);
    if (outbreak()) break;
    if (t->limit > 0 && sent > t->limit && c == '\n') break;
  }
  if (last != '\n') putch('\n');
  t->file.bytes = sent;
  s_fclose(f);
  return 1;
}

// Opens the hidden temporary file of a reception; null after telling the user.
FILE* open_temp(transfer_t* t, char* tempname, const char* mode) {
  transfer_tempname(t, newmailname(0), tempname);
  FILE* f = *tempname ? s_fopen(tempname, mode) : nullptr;
  if (!f) {
    putf(ms(text_cannot_open), tempname);
    return nullptr;
  }
  s_fsetopt(f, close_delete_on_kill);
  return f;
}

// The last step of both receivers: the complete file takes the target's name.
int settle(transfer_t* t, const char* tempname) {
  if (!transfer_settle(t, tempname)) {
    s_unlink(tempname);
    return 0;
  }
  return 1;
}

int text_receive(transfer_t* t) {
  if (t->file.exists) putf(ms(text_file_replaced));
  putf(ms(text_file_ready), "text", t->file.fullpath);
  putflush();
  char tempname[transfer_path_max + 1];
  FILE* f = open_temp(t, tempname, "lwt");
  if (!f) return 0;
  char line[upload_line_max + 2];
  long written = 0;
  // a line longer than one read arrives in pieces: they are written without
  // a line break between them, and only a line's start can be "/EX"
  for (bool linestart = true;;) {
    readline(line, upload_line_max, 0);
    std::size_t n = std::strlen(line);
    if (!n) break;   // the input has ended
    bool ended = line[n - 1] == '\n';
    if (ended) line[--n] = 0;
    if (linestart && !strncasecmp(line, "/EX", 3)) break;
    char* eof = std::strchr(line, 26);
    if (eof) {
      *eof = 0;
      n = static_cast<std::size_t>(eof - line);
    }
    std::fputs(line, f);
    // the text before a Ctrl-Z ends its line
    bool line_break = eof ? n || !linestart : ended;
    if (line_break) std::fputc('\n', f);
    written += static_cast<long>(n) + (line_break ? 1 : 0);
    if (eof) break;
    linestart = ended;
  }
  bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  s_fclose(f);
  if (!written || !flushed) {
    putf(ms(text_nothing_received));
    s_unlink(tempname);
    return 0;
  }
  if (!settle(t, tempname)) return 0;
  putf(ms(text_file_stored), t->file.fullpath);
  return 1;
}

int autobin_send(transfer_t* t) {
  if (t->file.size <= 0) {
    putf(ms(text_file_empty), t->file.fullpath);
    return 0;
  }
  FILE* f = open_for_sending(t, "lrb");
  if (!f) return 0;
  std::fseek(f, t->file.offset, SEEK_SET);
  putf("#BIN#%ld#|%05u#$%08lX#%s\n", t->file.size, t->file.crc,
       static_cast<unsigned long>(t->file.filetime), t->file.shortname);
  std::time_t start = wallclock();
  int c;
  long sent = 0;
  while ((c = std::fgetc(f)) != EOF) {
    putbyte(c);
    if (++sent % 256 == 0) t_yield(y_slice);
  }
  s_fclose(f);
  t->file.bytes = sent;
  putf("\nBIN-TX OK (%05u/%04Xh, %lu bit/s)\n", t->file.crc, t->file.crc, rate(sent, start));
  return 1;
}

// The numbers of an AutoBIN header "#BIN#<length>[#|<crc>][#$<time>#]...".
struct autobin_header {
  long length = 0;
  bool has_crc = false;
  unsigned crc = 0;
  uint32_t filetime = 0;
};

bool parse_autobin_header(const char* line, autobin_header& h) {
  if (std::strncmp(line, "#BIN#", 5)) return false;
  const char* p = line + 5;
  char* end;
  long length = std::strtol(p, &end, 10);
  if (end == p || length < 0) return false;
  h.length = length;
  if (!std::strncmp(end, "#|", 2)) {
    unsigned long crc = std::strtoul(end + 2, nullptr, 10);
    h.has_crc = crc <= 0xFFFF;
    h.crc = static_cast<unsigned>(crc);
  }
  if (const char* dollar = std::strchr(end, '$'))
    h.filetime = static_cast<uint32_t>(std::strtoul(dollar + 1, nullptr, 16));
  return true;
}

int autobin_receive(transfer_t* t) {
  if (t->file.exists) putf(ms(text_file_replaced));
  putf(ms(text_file_ready), "binary", t->file.fullpath);
  putflush();
  std::time_t start = wallclock();
  char tempname[transfer_path_max + 1];
  FILE* f = open_temp(t, tempname, "lwb");
  if (!f) return 0;
  char line[upload_line_max + 2];
  bool more;
  while ((more = upload_line(line)) && !*line) {}
  autobin_header h;
  crc16s crc;
  long got = 0;
  if (more && parse_autobin_header(line, h)) {
    // The data must fit on the disk with room to spare for the mails.
    if (lowdisk(h.length)) {
      h.length = 0;
    } else {
      putf("#OK#\n");
      putflush();
    }
    for (; got < h.length; got++) {
      int c = getch();
      if (c < 0) break;
      std::fputc(c, f);
      crc.add(static_cast<uint8_t>(c));
      if (got % 256 == 255) t_yield(y_slice);
    }
  }
  bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  s_fclose(f);
  if (!got || got < h.length || !flushed) {
    putf(ms(text_nothing_received));
    s_unlink(tempname);
    return 0;
  }
  if (h.has_crc && crc.value() != h.crc) {
    putf(ms(text_crc_error));
    s_unlink(tempname);
    return 0;
  }
  putf("\nBIN-RX OK (%05u/%04Xh, %lu bit/s)\n", crc.value(), crc.value(), rate(got, start));
  if (!settle(t, tempname)) return 0;
  if (h.filetime) setfiletime(t->file.fullpath, dos_filetime_to_time(h.filetime));
  return 1;
}

}  // namespace

void transfer_shortname(const char* name, char* out) {
  std::size_t n = std::strlen(name);
  if (n <= static_cast<std::size_t>(transfer_short_max)) {
    std::memcpy(out, name, n + 1);
    return;
  }
  const char* dot = std::strchr(name, '.');
  if (!dot) {
    std::memcpy(out, name, transfer_short_max - 1);
    out[transfer_short_max - 1] = '~';
    out[transfer_short_max] = 0;
    return;
  }
  // head + '~' + extension (without the dot) make 50 characters
  std::size_t ext = std::strlen(dot + 1);
  if (ext > static_cast<std::size_t>(transfer_short_max - 1)) ext = transfer_short_max - 1;
  std::size_t head = transfer_short_max - 1 - ext;
  if (head > static_cast<std::size_t>(dot - name)) head = static_cast<std::size_t>(dot - name);
  std::memcpy(out, name, head);
  out[head] = '~';
  std::memcpy(out + head + 1, dot + 1, ext);
  out[head + 1 + ext] = 0;
}

uint32_t dos_filetime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) return 0;
  if (year > 127) year = 127;
  uint32_t date = static_cast<uint32_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

std::time_t dos_filetime_to_time(uint32_t dos) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(dos >> 25) + 80;
  tm.tm_mon = static_cast<int>(dos >> 21 & 15) - 1;
  tm.tm_mday = static_cast<int>(dos >> 16 & 31);
  tm.tm_hour = static_cast<int>(dos >> 11 & 31);
  tm.tm_min = static_cast<int>(dos >> 5 & 63);
  tm.tm_sec = static_cast<int>(dos & 31) * 2;
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return 0;
  std::time_t t = mktime(&tm);
  return t < 0 ? 0 : t;
}

transfer_t* transfer_create(transfer_kind kind) {
  auto* t = static_cast<transfer_t*>(t_malloc(sizeof(transfer_t), "fio"));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->kind = kind;
  return t;
}

void transfer_setfile(transfer_t* t, const char* path) {
  file_description& d = t->file;
  d = file_description{};
  if (!path || !*path) return;
  copy_cut(d.fullpath, sizeof d.fullpath, path);
  slashpath(d.fullpath);
  const char* slash = std::strrchr(d.fullpath, '/');
  const char* name = slash ? slash + 1 : d.fullpath;
  if (slash) {
    std::size_t n = static_cast<std::size_t>(slash - d.fullpath);
    if (!n) n = 1;   // the root directory
    std::memcpy(d.directory, d.fullpath, n);
    d.directory[n] = 0;
  } else {
    copy_cut(d.directory, sizeof d.directory, ".");
  }
  transfer_shortname(name, d.shortname);
  struct stat st;
  d.exists = stat(d.fullpath, &st) == 0 && S_ISREG(st.st_mode);
  if (d.exists) {
    d.size = static_cast<long>(st.st_size) - d.offset;
    d.filetime = dos_filetime(st.st_mtime);
    if (t->kind == transfer_kind::autobin) {
      crc16s crc;
      if (!crcfile(crc, d.fullpath, d.offset)) d.crc = crc.value();
    }
  }
}

void transfer_setlimit(transfer_t* t, long n) { t->limit = n; }
void transfer_delete_after(transfer_t* t) { t->file.delete_after = true; }

int transfer_send(transfer_t* t) {
  if (!*t->file.fullpath) {
    putf(ms(text_no_file_name));
    return 0;
  }
  if (!regular_file(t->file.fullpath)) {
    putf(ms(text_file_not_found), t->file.fullpath);
    return 0;
  }
  switch (t->kind) {
    case transfer_kind::text: return text_send(t);
    case transfer_kind::autobin: return autobin_send(t);
    case transfer_kind::yapp: return yapp_send(t);
  }
  return 0;
}

int transfer_receive(transfer_t* t) {
  if (!*t->file.fullpath) {
    putf(ms(text_no_file_name));
    return 0;
  }
  switch (t->kind) {
    case transfer_kind::text: return text_receive(t);
    case transfer_kind::autobin: return autobin_receive(t);
    case transfer_kind::yapp: return yapp_receive(t);
  }
  return 0;
}

void transfer_destroy(transfer_t* t) {
  if (t) t_free(t);
}

int transfer_file(file_way way, int receive, const char* path, long limit) {
  transfer_kind kind = way == file_way::text      ? transfer_kind::text
                       : way == file_way::autobin ? transfer_kind::autobin
                                                  : transfer_kind::yapp;
  transfer_t* t = transfer_create(kind);
  if (!t) return 0;
  transfer_setfile(t, path);
  transfer_setlimit(t, limit);
  int rc = receive ? transfer_receive(t) : transfer_send(t);
  transfer_destroy(t);
  return rc;
}

void transfer_tempname(const transfer_t* t, const char* tag, char* out) {
  char name[16];
  copy_cut(name, sizeof name, tag);
  lower_case(name);
  int n = std::snprintf(out, transfer_path_max + 1, "%s/.%s.part", t->file.directory, name);
  if (n < 0 || n > transfer_path_max) out[0] = 0;   // too long: the open fails
}

int transfer_settle(const transfer_t* t, const char* tempname) {
  const char* target = t->file.fullpath;
  if (t->noreplace) {
    // link() refuses an existing target, so two uploads of one name never
    // replace each other
    if (link(tempname, target) != 0) {
      putf(ms(errno == EEXIST ? text_file_exists : text_file_not_stored), errno == EEXIST ? "" : tempname);
      return 0;
    }
    unlink(tempname);
    return 1;
  }
  if (std::rename(tempname, target) != 0) {
    if (regular_file(target) && unlink(target) != 0) {
      putf(ms(text_old_file_kept), tempname);
      return 0;
    }
    putf(ms(text_file_not_stored), tempname);
    return 0;
  }
  return 1;
}
