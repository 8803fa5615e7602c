// File and directory helpers: xmkdir (path level by level, removing plain
// files in the way), defext, slashpath, wildmatch, filesize, filetime and its
// regular-file variant, setfiletime, isdir, diskfree and lowdisk, the mode
// check of files of secrets, the flushes to the disk and replace_durably.
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/trace.h"
#include "util/endian.h"
#include "util/strings.h"

namespace {

// Kilobytes that must stay free beyond the bytes asked for; lowdisk adds them to each request.
constexpr long lowdisk_reserve_kb = 1000;

// The cast keeps characters above 127 from reaching tolower as negative values, which it does not
// accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Creates one level: a plain file of the name is removed first.
int make_level(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    s_unlink(path);
    trace(trace_serious, "xmkdir", "file %s erased", path);
  }
  return mkdir(path, 0777) == 0 || errno == EEXIST ? 0 : -1;
}

}  // namespace

// Case is kept: the mailbox's own names are lower case already, and a path
// the sysop gives is used as written (Linux names are case-sensitive).
int xmkdir(const char* path) {
  if (strnlen(path, xmkdir_path_max + 1) > static_cast<std::size_t>(xmkdir_path_max))
    trace(trace_fatal, "xmkdir", "path %.60s too long", path);
  char p[xmkdir_path_max + 1];
  // The length is bounded a second time, so the copy fits p even if the trace call above returns.
  std::size_t n = strnlen(path, xmkdir_path_max);
  std::memcpy(p, path, n);
  p[n] = 0;
  // Starts at 1 so that a leading '/' is not cut to an empty name; the second of two slashes is
  // skipped. "a//b/c" makes "a", then "a//b", and the final call makes the whole path.
  for (std::size_t i = 1; i < n; i++) {
    if (p[i] != '/' || p[i - 1] == '/') continue;
    p[i] = 0;
    // The result is ignored here: if a parent cannot be made, the mkdir of the last level fails
    // too and reports it.
    make_level(p);
    p[i] = '/';
  }
  while (n > 1 && p[n - 1] == '/') p[--n] = 0;
  // Only an empty path has n == 0 here; "/" keeps its one character and counts as existing.
  return n ? make_level(p) : -1;
}

// Only a '.' after the last '/' counts as an extension, so "a.b/list" with "txt" becomes
// "a.b/list.txt". An extension that does not fit is cut: "list" with "text" in 8 bytes gives
// "list.te".
char* defext(char* name, std::size_t size, const char* extension) {
  lower_case(name);
  const char* base = std::strrchr(name, '/');
  if (std::strchr(base ? base : name, '.')) return name;
  std::size_t len = std::strlen(name);
  if (len + 1 < size) name[len++] = '.';
  for (const char* e = extension; *e && len + 1 < size; e++) name[len++] = lower(*e);
  name[len] = 0;
  return name;
}

void slashpath(char* path) {
  for (; *path; path++)
    if (*path == '\\') *path = '/';
}

// No backtracking: an inner '*' skips to the first text character equal to
// the next pattern character (any character when that is '?').
int wildmatch(const char* text, const char* pattern, char negation) {
  // A negation of 0 switches the inversion off, and the pattern's first character is then matched
  // like the others.
  bool invert = negation && *pattern == negation;
  if (invert) pattern++;
  const char* t = text;
  const char* p = pattern;
  bool match = true;
  while (*p) {
    if (*p == '*') {
      while (*p == '*') p++;
      // A '*' at the end takes the rest of the text, even an empty one.
      if (!*p) {
        t += std::strlen(t);
        break;
      }
      // The first hit is final: "*ab" does not match "aab", because the '*' stops at the first 'a'
      // and 'b' then meets the second.
      if (*p != '?')
        while (*t && *t != *p) t++;
      if (!*t) {
        match = false;
        break;
      }
      t++;
      p++;
    } else if (*t && (*p == '?' || *p == *t)) {
      t++;
      p++;
    } else {
      match = false;
      break;
    }
  }
  // Text left over after the pattern ends is a mismatch: "ab" does not match "abc".
  if (*t) match = false;
  return match != invert;
}

long long filesize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::time_t filetime(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_mtime : 0;
}

std::time_t filetime_regular(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? st.st_mtime : 0;
}

// A time of 0 is what filetime gives for a missing file, so passing its result on unchecked leaves
// path untouched.
void setfiletime(const char* path, std::time_t t) {
  if (!t) return;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path, times, 0);
}

int owner_only_file(const char* path, const char* label) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  // Any permission bit for group or others is enough to refuse: 0600 passes, 0640 does not. A
  // directory is refused as well.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077)) {
    trace(trace_serious, label, "%s may be read by others (mode %03o): not used", path,
          static_cast<unsigned>(st.st_mode & 0777));
    return -1;
  }
  return 1;
}

int isdir(const char* path) {
  std::size_t n = std::strlen(path);
  if (n >= 2 && std::strcmp(path + n - 2, "..") == 0) return 1;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

long diskfree(const char* path, int kind) {
  struct statvfs v;
  if (statvfs(path, &v) != 0) return 0;
  unsigned long long blocks = kind == 0 ? v.f_bavail : v.f_blocks;
  // Multiplying before dividing keeps fragments smaller than 1 kB exact: 3 blocks of 512 bytes
  // give 1 kB, not 0.
  return static_cast<long>(blocks * v.f_frsize / 1024);
}

int flush_to_disk(const char* path, bool dir) {
  int fd = open(path, (dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = dir ? fsync(fd) : fdatasync(fd);
  // close may overwrite errno, and callers need the one from the sync.
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

// The directory is "." for "name", "/" for "/name" and "a" for "a/b".
int flush_dir_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return flush_to_disk(".", true);
  if (slash == path) return flush_to_disk("/", true);
  char dir[name_max + 1];
  std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
  return flush_to_disk(dir, true);
}

// The order matters: the content must be on the disk before the rename makes it visible, and the
// rename itself lasts only once the directory is flushed. f is closed on every path, so the caller
// must not use it again.
int replace_durably(std::FILE* f, const char* tmp, const char* target, const char* bak) {
  // fflush hands the stream's buffer to the kernel, without which fsync would miss it; ferror
  // catches a write that failed earlier.
  bool ok = std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
  int e = errno;
  s_fclose(f);
  if (ok && bak) {
    // a hard link keeps the old version without ever leaving target missing
    unlink(bak);
    // ENOENT is normal for the first version, when there is no old target to keep. A failed backup
    // is only logged and does not stop the replacement.
    if (link(target, bak) != 0 && errno != ENOENT)
      trace(trace_log, "replace", "%s kept as %s errno=%d", target, bak, errno);
  }
  if (ok && std::rename(tmp, target) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(tmp);
    errno = e;
    return -1;
  }
  if (flush_dir_of(target) != 0) return -1;
  return 0;
}

// The data drive is the one of the boards (infopath).
int lowdisk(long long bytes) {
  const char* data = m.infopath[0] ? m.infopath : ".";
  // For 2048000 bytes, 2000 + 1000 = 3000 kB must be free. diskfree gives 0 when it cannot tell,
  // which counts as short of space.
  return diskfree(data, 0) < bytes / 1024 + lowdisk_reserve_kb;
}

long file_length(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// pread leaves the descriptor's file position alone, so calls need no seek and do not disturb one
// another.
bool read_at(int fd, void* buf, std::size_t n, long offset) {
  return pread(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

bool write_at(int fd, const void* buf, std::size_t n, long offset) {
  return pwrite(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

uint32_t read_head(int fd, uint16_t h, bool& ok) {
  unsigned char b[4] = {0, 0, 0, 0};
  // Heads lie back to back, 4 bytes each: head 3 is at byte 12.
  ok = read_at(fd, b, 4, static_cast<long>(h) * 4);
  return get_le32(b);
}

bool write_head(int fd, uint16_t h, uint32_t record) {
  unsigned char b[4];
  put_le32(b, record);
  return write_at(fd, b, 4, static_cast<long>(h) * 4);
}

// With size 5 the line "abcdefg" gives "abcd", returns 4 and sets *cut; the next call starts on
// the following line. An empty line returns 0, and a last line without a line end is still
// delivered. size must be at least 1.
int readline_bounded(FILE* file, char* buffer, std::size_t size, bool* cut) {
  std::size_t n = 0;
  bool dropped = false;
  int c = std::getc(file);
  if (c == EOF) {
    buffer[0] = 0;
    if (cut) *cut = false;
    return -1;
  }
  while (c != EOF && c != '\n') {
    if (n + 1 < size)
      buffer[n++] = static_cast<char>(c);
    else
      dropped = true;
    c = std::getc(file);
  }
  buffer[n] = 0;
  if (cut) *cut = dropped;
  return static_cast<int>(n);
}

std::string file_text(const char* path) {
  std::string text;
  if (FILE* f = s_fopen(path, "srb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    s_fclose(f);
  }
  return text;
}
