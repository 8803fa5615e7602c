// Shared file access: the semaphore table (uses per file name and mode), the
// handle table (open files by descriptor, with owner task and stream), the
// named locks, the open modes, close options and the two status listings.
//
// Invariants: a table update never waits (waits happen only before it, and
// traces only after it), so another task never sees a half-made entry; every
// registered handle holds exactly one use of its semaphore entry.
#include "kernel/files.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/memory.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"

namespace {

// mode numbers: read 0, append 2, write 4, plus 1 for a long use
constexpr int m_rd = 0, m_ap = 2, m_lap = 3, m_wr = 4, m_lwr = 5;
constexpr int mode_count = 6;
const char* const mode_names[mode_count] = {"Rd", "LRd", "Ap", "LAp", "Wr", "LWr"};

constexpr unsigned read_wait_ms = 528, write_wait_ms = 529, unlink_wait_ms = 107,
                   rename_old_wait_ms = 124, rename_new_wait_ms = 125;
constexpr std::size_t copy_buffer_size = 8192;

struct sema_entry {
  char name[name_max + 1];   // empty: free
  int count[mode_count];     // open uses per mode number
  int option;                // close option
};

struct handle_entry {
  int fd = -1;               // -1: free
  int sema = -1;
  int mode = 0;
  int owner = -1;
  FILE* stream = nullptr;    // null for a raw handle
};

struct lock_entry {
  char name[name_max + 1];   // empty: free
  int owner;
};

sema_entry semas[sema_slots];
handle_entry handles[file_slots];
lock_entry locks[lock_slots];
int fopens, fopens_max, hopens, hopens_max;

int find_sema(const char* name) {
  for (int i = 0; i < sema_slots; i++)
    if (semas[i].name[0] && std::strcmp(semas[i].name, name) == 0) return i;
  return -1;
}

int find_handle(int fd) {
  for (int i = 0; i < file_slots; i++)
    if (handles[i].fd >= 0 && handles[i].fd == fd) return i;
  return -1;
}

int find_stream(const FILE* stream) {
  for (int i = 0; i < file_slots; i++)
    if (handles[i].fd >= 0 && handles[i].stream == stream) return i;
  return -1;
}

int find_lock(const char* name) {
  for (int i = 0; i < lock_slots; i++)
    if (locks[i].name[0] && std::strcmp(locks[i].name, name) == 0) return i;
  return -1;
}

bool usable_name(const char* name) {
  return name && name[0] && std::strlen(name) <= static_cast<std::size_t>(name_max);
}

// Mode number of an open mode string ("sw+b" -> 4, "lrb" -> 1).
int s_fmode(const char* mode) {
  int kind = mode ? std::tolower(static_cast<unsigned char>(mode[0])) : 0;
  int access = kind ? std::tolower(static_cast<unsigned char>(mode[1])) : 0;
  if ((kind != 's' && kind != 'l') || (access != 'r' && access != 'w' && access != 'a')) {
    trace(trace_abort, "s_fmode", "mode syntax %s", mode ? mode : "");
    return -1;
  }
  bool update = mode[2] == '+';
  int n = access == 'a' ? m_ap : access == 'w' || update ? m_wr : m_rd;
  return n + (kind == 'l');
}

// Registers one use of the file name in the given mode; waits while a writer
// or appender holds it (inside a task), fails at once on a long use. After a
// wait the name is looked up again: the entry may have been freed and reused.
int s_set(const char* name, int mode) {
  for (;;) {
    int e = find_sema(name);
    if (e < 0) {
      for (int i = 0; i < sema_slots && e < 0; i++)
        if (!semas[i].name[0]) e = i;
      if (e < 0) {
        trace(trace_abort, "s_set", "semas full");
        return -1;
      }
    }
    sema_entry& s = semas[e];
    if (s.count[m_lwr]) {
      trace(trace_log, "s_set", "longwrite %s", name);
      return -1;
    }
    if (mode >= m_ap && s.count[m_lap]) {
      trace(trace_report, "s_set", "longappend %s", name);
      return -1;
    }
    if (s.count[m_wr] || s.count[m_ap]) {
      if (!t_delay(mode >= m_ap ? write_wait_ms : read_wait_ms)) return -1;
      continue;
    }
    if (!s.name[0]) std::strcpy(s.name, name);
    s.count[mode]++;
    return e;
  }
}

// Releases one use; the entry is freed when no use is left.
void s_clr(int e, int mode) {
  if (e < 0 || e >= sema_slots || !semas[e].name[0]) {
    trace(trace_fatal, "s_clr", "%d: no such handle", e);
    return;
  }
  sema_entry& s = semas[e];
  if (!s.count[mode]) {
    trace(trace_serious, "s_clr", "%s: mode %d not set", s.name, mode);
    return;
  }
  s.count[mode]--;
  if (std::all_of(s.count, s.count + mode_count, [](int c) { return c == 0; }))
    s = sema_entry{};
}

bool contains_r(const char* mode, bool plus) {
  for (const char* p = mode; *p; p++)
    if ((*p == 'r' || *p == 'R') && (!plus || p[1] == '+')) return true;
  return false;
}

// Whether the mode writes to the file (then a read-only file is made writable
// when its open is refused).
bool writes(const char* mode) { return !contains_r(mode, false) || contains_r(mode, true); }

int open_raw(const char* name, const char* mode, int m);

// Steps shared by both opens: name check and semaphore. Returns the semaphore
// entry or -1.
int acquire(const char* name, const char* mode, const char* op, int* m) {
  if (!name || !name[0]) {
    trace(trace_serious, op, "fname empty");
    return -1;
  }
  if (!usable_name(name)) {
    trace(trace_serious, op, "name too long %.60s", name);
    return -1;
  }
  *m = s_fmode(mode);
  if (*m < 0) return -1;
  int e = s_set(name, *m);
  if (current_id >= 0 && current_session) current_session->filebusy = e < 0;
  return e;
}

void count_up(int& open, int& max) {
  if (++open > max) max = open;
}

bool register_handle(int fd, FILE* stream, int sema, int mode) {
  int slot = -1;
  for (int i = 0; i < file_slots; i++) {
    if (handles[i].fd == fd) return false;
    if (handles[i].fd < 0 && slot < 0) slot = i;
  }
  if (slot < 0) return false;
  handles[slot] = handle_entry{fd, sema, mode, current_id, stream};
  if (stream)
    count_up(fopens, fopens_max);
  else
    count_up(hopens, hopens_max);
  return true;
}

// Closes the file of handle entry h and gives back its semaphore use. The
// tables are updated before anything is traced. Returns the close option and
// the file name in name.
int release(int h, char* name) {
  handle_entry e = handles[h];
  handles[h] = handle_entry{};
  bool valid = e.sema >= 0 && e.sema < sema_slots && semas[e.sema].name[0];
  std::strcpy(name, valid ? semas[e.sema].name : "");
  int option = valid ? semas[e.sema].option : close_keep;
  int close_errno = 0;
  if (e.stream) {
    if (std::fclose(e.stream) != 0) close_errno = errno ? errno : EIO;
  } else if (close(e.fd) != 0) {
    close_errno = errno;
  }
  int& opened = e.stream ? fopens : hopens;
  bool was_zero = opened == 0;
  if (!was_zero) opened--;
  s_clr(e.sema, e.mode);
  const char* op = e.stream ? "s_fclose" : "s_close";
  if (close_errno && e.stream) trace(trace_serious, op, "fclose %s errno=%d", name, close_errno);
  if (close_errno && !e.stream) trace(trace_serious, op, "_close");
  if (was_zero) trace(trace_serious, op, e.stream ? "fopens=0" : "hopens=0");
  return option;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The copy fallback of s_rename (another file system): the old file is
// deleted only when the whole copy was written.
bool copy_and_delete(const char* oldname, const char* newname) {
  int in = s_open(oldname, "srb");
  if (in < 0) return false;
  int out = s_open(newname, "swb");
  if (out < 0) {
    s_close(in);
    return false;
  }
  char* buffer = static_cast<char*>(t_malloc(copy_buffer_size, "copy"));
  bool ok = buffer != nullptr;
  int read_errno = 0;
  while (ok) {
    ssize_t n = read(in, buffer, copy_buffer_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_errno = errno;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
      read_errno = errno;
      ok = false;
      break;
    }
    t_yield(y_slice);
  }
  if (buffer) t_free(buffer);
  s_close(in);
  s_close(out);
  if (ok)
    s_unlink(oldname);
  else
    trace(trace_serious, "s_rename", "copy %s errno=%d", oldname, read_errno);
  return ok;
}

}  // namespace

FILE* s_fopen(const char* name, const char* mode) {
  t_setfunc("s_fopen");
  int m = 0;
  int e = acquire(name, mode, "s_fopen", &m);
  if (e < 0) return nullptr;
  char stream_mode[16];
  std::snprintf(stream_mode, sizeof stream_mode, "%.10se", mode + 1);   // e: not inherited
  FILE* f = std::fopen(name, stream_mode);
  if (!f && errno == EACCES && writes(mode) && resetreadonly(name))
    f = std::fopen(name, stream_mode);
  if (!f) {
    s_clr(e, m);
    return nullptr;
  }
  if (!register_handle(fileno(f), f, e, m)) {
    std::fclose(f);
    s_clr(e, m);
    trace(trace_fatal, "s_fopen", "handle busy %s", name);
    return nullptr;
  }
  return f;
}

int s_open(const char* name, const char* mode) {
  t_setfunc("s_open");
  int m = 0;
  int e = acquire(name, mode, "s_open", &m);
  if (e < 0) return -1;
  int fd = open_raw(name, mode, m);
  if (fd < 0 && errno == EACCES && writes(mode) && resetreadonly(name)) fd = open_raw(name, mode, m);
  if (fd == -2) {
    s_clr(e, m);
    trace(trace_fatal, "s_open", "EOF, but file exists: %s", name);
    return -1;
  }
  if (fd < 0) {
    s_clr(e, m);
    return -1;
  }
  if (!register_handle(fd, nullptr, e, m)) {
    close(fd);
    s_clr(e, m);
    trace(trace_fatal, "s_open", "handle busy %s", name);
    return -1;
  }
  return fd;
}

namespace {
// The open(2) call of a raw handle; -2 when "w+" finds a file it cannot open.
int open_raw(const char* name, const char* mode, int m) {
  int fd;
  if (m == m_ap || m == m_lap) {
    fd = open(name, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd >= 0) lseek(fd, 0, SEEK_END);
  } else if ((m == m_wr || m == m_lwr) && mode[2] == '+') {
    fd = open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      struct stat st;
      if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) return -2;
      fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
  } else if (m == m_wr || m == m_lwr) {
    fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  }
  return fd;
}
}  // namespace

void s_fclose(FILE* stream) {
  if (!stream) {
    trace(trace_serious, "s_fclose", "not open");
    return;
  }
  int h = find_stream(stream);
  if (h < 0) {
    trace(trace_serious, "s_fclose", "no sema set");
    return;
  }
  char name[name_max + 1];
  if (release(h, name) == close_delete) s_unlink(name);
}

void s_close(int handle) {
  if (handle == -1) {
    trace(trace_serious, "s_close", "file not open");
    return;
  }
  int h = find_handle(handle);
  if (h < 0 || handles[h].stream) {
    trace(trace_serious, "s_close", "no sema set");
    return;
  }
  char name[name_max + 1];
  if (release(h, name) == close_delete) s_unlink(name);
}

void s_setopt(int handle, int option) {
  int h = find_handle(handle);
  if (h < 0) {
    trace(trace_serious, "s_setopt", "no sema set");
    return;
  }
  sema_entry& s = semas[handles[h].sema];
  if (option > s.option) s.option = option;
}

void s_fsetopt(FILE* stream, int option) {
  if (!stream) {
    trace(trace_fatal, "s_fsetopt", "%c, no file", '0' + option);
    return;
  }
  s_setopt(fileno(stream), option);
}

int s_state(const char* name) {
  int e = name ? find_sema(name) : -1;
  if (e < 0) return 0;
  const int* c = semas[e].count;
  if (c[m_wr] || c[m_lwr]) return 3;
  if (c[m_ap] || c[m_lap]) return 2;
  return 1;
}

// A file that was not made writable leaves errno as the failed open set it
// (a missing file must not turn a refused access into "not found").
int resetreadonly(const char* name) {
  int open_errno = errno;
  struct stat st;
  bool reset = stat(name, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
  if (reset) {
    trace(trace_log, "resetreadonly", "%s", name);
    reset = s_state(name) == 0 && chmod(name, (st.st_mode & 07777) | S_IWUSR) == 0;
  }
  if (!reset) errno = open_errno;
  return reset;
}

// Deleting waits until nobody uses the file; where no wait is possible (the
// main loop, a locked or ending task) it deletes at once: an open handle on
// Linux keeps its data until it is closed.
int s_unlink(const char* name) {
  if (!usable_name(name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  t_setfunc("s_unlink");
  while (s_state(name) && t_delay(unlink_wait_ms)) {}
  return unlink(name);
}

int s_rename(const char* oldname, const char* newname) {
  if (!usable_name(oldname) || !usable_name(newname)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  t_setfunc("s_rename");
  for (;;) {
    if (s_state(oldname)) {
      if (!t_delay(rename_old_wait_ms)) break;
    } else if (s_state(newname)) {
      if (!t_delay(rename_new_wait_ms)) break;
    } else {
      break;
    }
  }
  if (std::rename(oldname, newname) == 0) return 0;
  int reason = errno;   // the rename's reason stays when the copy fails too
  if (copy_and_delete(oldname, newname)) return 0;
  errno = reason;
  return -1;
}

void s_closeall(int id) {
  char name[name_max + 1];
  for (int h = 0; h < file_slots; h++) {
    if (handles[h].fd < 0 || handles[h].owner != id) continue;
    if (release(h, name) != close_keep) s_unlink(name);
  }
  for (auto& l : locks)
    if (l.name[0] && l.owner == id) l = lock_entry{};
}

int s_lock(const char* name) {
  if (!usable_name(name) || find_lock(name) >= 0) return 0;
  for (auto& l : locks)
    if (!l.name[0]) {
      std::strcpy(l.name, name);
      l.owner = current_id;
      return 1;
    }
  return 0;
}

int s_islocked(const char* name) { return usable_name(name) && find_lock(name) >= 0; }

void s_unlock(const char* name) {
  int i = usable_name(name) ? find_lock(name) : -1;
  if (i >= 0 && locks[i].owner == current_id) locks[i] = lock_entry{};
}

void clear_file_tables() {
  for (auto& s : semas) s = sema_entry{};
  for (auto& h : handles) h = handle_entry{};
  for (auto& l : locks) l = lock_entry{};
  fopens = fopens_max = hopens = hopens_max = 0;
}

// STATUS OPENFILES. Rows are copied first: printing may wait, and the tables
// may change meanwhile.
void list_openfiles() {
  struct row {
    handle_entry h;
    std::string name;
  };
  std::vector<row> rows;
  for (const auto& h : handles)
    if (h.fd >= 0) rows.push_back(row{h, h.sema >= 0 ? semas[h.sema].name : ""});
  std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.h.fd < b.h.fd; });
  kputf("Desc P Sema Mode Task Owner    Name\n");
  for (const auto& r : rows)
    kputf("%3d  %c%4d%5s%5d  %-8.8s %s\n", r.h.fd, r.h.stream ? '*' : ' ', r.h.sema,
          mode_names[r.h.mode], r.h.owner, t_name(r.h.owner), r.name.c_str());
  kputf("\nNFILE=%d SEMA_MAX=%d\n", file_slots, sema_slots);
}

// STATUS SEMAPHORES, with the named locks.
void list_semaphores() {
  struct row {
    int entry;
    sema_entry s;
  };
  std::vector<row> rows;
  for (int i = 0; i < sema_slots; i++)
    if (semas[i].name[0]) rows.push_back(row{i, semas[i]});
  std::vector<lock_entry> held;
  for (const auto& l : locks)
    if (l.name[0]) held.push_back(l);
  int fo = fopens, fo_max = fopens_max, ho = hopens, ho_max = hopens_max;
  kputf("#   Rd LRd  Ap LAp  Wr LWr  O Name\n");
  for (const auto& r : rows) {
    kputf("%-3d", r.entry);
    for (int c : r.s.count) kputf("%2d  ", c);
    kputf(" %d", r.s.option);
    kputf(" %s\n", r.s.name);
  }
  kputf("\nfopens=%d (max=%d), hopens=%d (max=%d).\n", fo, fo_max, ho, ho_max);
  for (const auto& l : held) kputf("tid=%d lock=\"%s\"\n", l.owner, l.name);
}
