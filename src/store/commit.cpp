// appenddirlist with its journal storing.vrn, and finish_commit.
//
// Invariants (tests kill a process at every commit_step and every
// storing_step):
// 1. One commit at a time (the lock "store commit"), holding the board's
//    lock, so that no rebuild, purge or other append of the board comes
//    between its steps.
// 2. The mail name sorts after the last record of the index, so the index
//    stays in file-name order: a mail keeps the name it got when its text
//    began unless a mail begun later was committed first; then it gets a
//    new name.
// 3. Before anything changes, the journal holds the names, the record and
//    the old sizes of list.vrn, check.vrn and checknum.vrn, flushed to the
//    disk. Each step after it can be done again from the journal without
//    doing anything twice: finish_commit does what is missing at the next
//    commit or at start-up. So after a kill the mail is stored completely
//    (file, record, check entry, BID) or, killed before the journal, not at
//    all (its temporary file is deleted at start-up).
// 4. appenddirlist returns the number only after file, record, check entry,
//    BID and directory entries are flushed to the disk.
// 5. A failed step undoes the others (index and check list cut back to
//    their old sizes, the file back under its old name), so a mail refused
//    for a full disk leaves nothing a user can see.
#include "store/commit.h"

#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/checklist.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/store_int.h"
#include "util/endian.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"

void (*commit_probe)(commit_step step) = nullptr;

namespace {

constexpr char journal_file[] = "storing.vrn";
constexpr char journal_magic[] = "VNSTOR01";
constexpr char commit_lock[] = "store commit";   // a blank: never a board's name
constexpr unsigned append_wait_ms = 270;
constexpr unsigned check_wait_ms = 519;
constexpr int name_tries = 2 * names_per_slot;

void probe(commit_step step) {
  if (commit_probe) commit_probe(step);
}

uint32_t fnv1a(const void* data, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; i++) {
    h ^= static_cast<const unsigned char*>(data)[i];
    h *= 16777619u;
  }
  return h;
}

// The first len characters are letters and digits.
bool name_chars(const char* n, std::size_t len) {
  for (std::size_t i = 0; i < len; i++)
    if (!std::isalnum(static_cast<unsigned char>(n[i]))) return false;
  return true;
}

// Exactly len letters and digits.
bool valid_name(const char* n, std::size_t len) { return strnlen(n, len + 1) == len && name_chars(n, len); }

// A NUL-terminated field of at most size - 1 characters.
bool terminated(const char* field, std::size_t size) { return strnlen(field, size) < size; }

// The board directory of a journal lies in the info or the user path.
bool store_dir(const char* dir) {
  for (const char* base : {m.infopath, m.userpath}) {
    std::size_t n = std::strlen(base);
    if (n && std::strncmp(dir, base, n) == 0 && dir[n] == '/' && dir[n + 1] && !std::strstr(dir, ".."))
      return true;
  }
  return false;
}

// Every field of a journal read from the disk is checked before it is used.
bool journal_ok(const store_journal& j) {
  if (std::memcmp(j.magic, journal_magic, sizeof j.magic) != 0) return false;
  unsigned char sum[4];
  put_le32(sum, fnv1a(&j, offsetof(store_journal, sum)));
  if (std::memcmp(sum, j.sum, sizeof sum) != 0) return false;
  if (!terminated(j.boarddir, sizeof j.boarddir) || !store_dir(j.boarddir)) return false;
  if (!terminated(j.board, sizeof j.board) || !j.board[0] || !terminated(j.bid, sizeof j.bid)) return false;
  if (!valid_name(j.name, mailname_len)) return false;
  if (!valid_name(j.from, mailname_len) && !pending_name(j.from)) return false;
  if (j.bulletin > 1 || !record_ok(j.record)) return false;
  for (int i = 0; i < mailname_len; i++)
    if (std::toupper(static_cast<unsigned char>(j.name[i])) != j.record.name[i]) return false;
  return get_le32(j.list_size) % index_record_size == 0 && get_le32(j.check_size) % index_record_size == 0 &&
         get_le32(j.checknum_size) % checknum_size == 0;
}

// Open handles of the files a commit changes, closed at the end.
struct commit_files {
  int list = -1, check = -1, checknum = -1;
  ~commit_files() {
    for (int fd : {list, check, checknum})
      if (fd >= 0) s_close(fd);
  }
};

// Writes data (a record, or a mail number) at offset size of a file that
// is size bytes long or holds this data there already (a step done again):
// a file of any other length, or with other data there, was changed by
// something else since and is left (false, ESTALE).
bool put_at(int fd, const void* data, std::size_t n, long size) {
  long now = file_length(fd);
  bool again = now == size + static_cast<long>(n);
  if (again) {
    char there[index_record_size];
    std::size_t compare = std::min<std::size_t>(n, mailname_len);
    again = read_at(fd, there, compare, size) && std::memcmp(there, data, compare) == 0;
  }
  if (now != size && !again) {
    errno = ESTALE;
    return false;
  }
  return write_at(fd, data, n, size) && ftruncate(fd, size + static_cast<long>(n)) == 0;
}

int open_check(const char* name) {
  session_t* s = current_session;
  int fd;
  while ((fd = s_open(name, "sr+b")) < 0 && s && s->filebusy && t_delay(check_wait_ms)) {}
  return fd;
}

void path_of(const store_journal& j, const char* name, char* out, std::size_t size) {
  store_int::join(out, size, j.boarddir, name);
}

// The steps after the journal; 0 or the errno of the step that failed.
int apply(const store_journal& j, commit_files& f) {
  char from[mailpath_size], to[mailpath_size], list[mailpath_size];
  path_of(j, j.from, from, sizeof from);
  path_of(j, j.name, to, sizeof to);
  path_of(j, "list.vrn", list, sizeof list);
  if (std::strcmp(from, to) != 0 && access(to, F_OK) != 0 && std::rename(from, to) != 0) return errno;
  if (access(to, F_OK) != 0) return ENOENT;
  probe(commit_step::renamed);
  long list_size = static_cast<long>(get_le32(j.list_size));
  f.list = s_open(list, "sr+b");
  if (f.list < 0 || !put_at(f.list, &j.record, index_record_size, list_size)) return errno ? errno : EIO;
  probe(commit_step::indexed);
  if (j.bulletin) {
    unsigned char number[checknum_size];
    put_le16(number, static_cast<uint16_t>(list_size / static_cast<long>(index_record_size) + 1));
    f.check = open_check(check_file);
    if (f.check < 0 || !put_at(f.check, &j.record, index_record_size, static_cast<long>(get_le32(j.check_size))))
      return errno ? errno : EIO;
    f.checknum = open_check(checknum_file);
    if (f.checknum < 0 || !put_at(f.checknum, number, sizeof number, static_cast<long>(get_le32(j.checknum_size))))
      return errno ? errno : EIO;
  }
  probe(commit_step::checked);
  if (j.bid[0] && store_hooks.bidlookup) {
    char bid[bid_max + 1], file[bid_file_size];
    copy_cut(bid, sizeof bid, j.bid);
    bid_file(j.board, j.name, file, sizeof file);
    const char* known = store_hooks.bidlookup(bid);
    if (!known) {
      if (store_hooks.bidrein && !store_hooks.bidrein(bid, file)) return errno ? errno : EIO;
    } else if (strcasecmp(known, file) != 0 && store_hooks.bidnewfilename) {
      store_hooks.bidnewfilename(bid, file);
    }
  }
  probe(commit_step::bid);
  for (int fd : {f.list, f.check, f.checknum})
    if (fd >= 0 && fdatasync(fd) != 0) return errno;
  if (store_hooks.bidflush && store_hooks.bidflush() != 0) return errno ? errno : EIO;
  if (flush_to_disk(j.boarddir, true) != 0) return errno;
  // the first mail of a board or mailbox: its directory may be new as well
  if (list_size == 0 && flush_dir_of(j.boarddir) != 0) return errno;
  // a check list made by this commit has a new directory entry
  if (j.bulletin && (get_le32(j.check_size) == 0 || get_le32(j.checknum_size) == 0) &&
      flush_to_disk(".", true) != 0)
    return errno;
  probe(commit_step::flushed);
  return 0;
}

// Cuts the files back to their sizes before the commit and gives the mail
// file its old name: a failed commit leaves nothing behind.
void undo(const store_journal& j, const commit_files& f) {
  if (f.list >= 0 && ftruncate(f.list, static_cast<long>(get_le32(j.list_size))) != 0)
    trace(trace_serious, "appenddirlist", "undo %s/list.vrn errno=%d", j.boarddir, errno);
  if (f.check >= 0 && ftruncate(f.check, static_cast<long>(get_le32(j.check_size))) != 0)
    trace(trace_serious, "appenddirlist", "undo %s errno=%d", check_file, errno);
  if (f.checknum >= 0 && ftruncate(f.checknum, static_cast<long>(get_le32(j.checknum_size))) != 0)
    trace(trace_serious, "appenddirlist", "undo %s errno=%d", checknum_file, errno);
  char from[mailpath_size], to[mailpath_size];
  path_of(j, j.from, from, sizeof from);
  path_of(j, j.name, to, sizeof to);
  if (std::strcmp(from, to) != 0 && access(to, F_OK) == 0) std::rename(to, from);
}

int journal_open() { return s_open(journal_file, "sr+b"); }

// Writes the journal and flushes it; 0 or an errno.
int journal_write(const store_journal& j) {
  bool fresh = access(journal_file, F_OK) != 0;
  int fd = journal_open();
  if (fd < 0) return errno ? errno : EIO;
  bool ok = write_at(fd, &j, sizeof j, 0) && fdatasync(fd) == 0;
  int e = errno;
  s_close(fd);
  if (ok && fresh && flush_to_disk(".", true) != 0) return errno;
  return ok ? 0 : e;
}

// Marks the journal done. Its blocks stay allocated, so that the next
// journal can be written also on a full disk.
void journal_clear() {
  int fd = journal_open();
  if (fd < 0) return;
  char zero[sizeof journal_magic - 1] = {};
  write_at(fd, zero, sizeof zero, 0);
  s_close(fd);
}

// The last record's name of an index, "" when it has none.
void last_name(const char* list, char* out) {
  out[0] = 0;
  int fd = s_open(list, "srb");
  if (fd < 0) return;
  long n = file_length(fd) / static_cast<long>(index_record_size);
  index_record r;
  if (n > 0 && read_at(fd, &r, sizeof r, (n - 1) * static_cast<long>(index_record_size))) {
    std::memcpy(out, r.name, mailname_len);
    out[mailname_len] = 0;
  }
  s_close(fd);
}

// The mail name: the current one while it sorts after the last record and
// no other file has it, else a new one that does.
const char* choose_name(const char* last) {
  session_t* s = current_session;
  static char name[mailname_len + 1];
  copy_cut(name, sizeof name, s->mailname);
  for (int i = 0; i < name_tries; i++) {
    bool after = !last[0] || mailname_cmp(name, last) > 0;
    char path[mailpath_size];
    store_int::lower_path(path, sizeof path, s->boarddir, name);
    if (valid_name(name, mailname_len) && after && (std::strcmp(path, s->mailpath) == 0 || access(path, F_OK) != 0))
      return name;
    copy_cut(name, sizeof name, newmailname(0));
  }
  return nullptr;
}

// Completes the journal's commit; held: the board whose lock the caller
// holds (null none). The journal's board is locked for it otherwise, so that
// no rebuild of that board runs meanwhile.
void finish_journal(const char* held) {
  t_setfunc("finish_commit");
  if (access(journal_file, F_OK) != 0) return;
  int fd = journal_open();
  if (fd < 0) return;
  store_journal j{};
  long length = file_length(fd);
  bool whole = length >= static_cast<long>(sizeof j) && read_at(fd, &j, sizeof j, 0);
  s_close(fd);
  if (length == 0 || (whole && std::memcmp(j.magic, "\0\0\0\0\0\0\0\0", sizeof j.magic) == 0)) return;
  if (!whole || !journal_ok(j)) {
    trace(trace_serious, "finish_commit", "%s damaged, dropped", journal_file);
    journal_clear();
    return;
  }
  bool lock = !held || std::strcmp(held, j.board) != 0;
  if (lock)
    while (!s_lock(j.board))
      if (!t_delay(append_wait_ms)) return;   // left for the next commit or start
  commit_files f;
  errno = 0;
  int e = apply(j, f);
  if (lock) s_unlock(j.board);
  if (e)
    trace(trace_serious, "finish_commit", "%s/%s not finished errno=%d %s", j.boarddir, j.name, e, std::strerror(e));
  else
    trace(trace_serious, "finish_commit", "%s/%s finished", j.boarddir, j.name);
  journal_clear();
}

unsigned commit_locked(int* error) {
  session_t* s = current_session;
  finish_journal(s->board);
  board_paths();
  cut_torn_record(s->listpath);
  if (s_state(s->mailpath) >= 2) return 0;   // another task is writing it
  char last[mailname_len + 1];
  last_name(s->listpath, last);
  const char* name = choose_name(last);
  if (!name) {
    trace(trace_serious, "appenddirlist", "no name after %s in %s", last, s->boarddir);
    *error = EEXIST;
    return 0;
  }
  store_journal j{};
  int read = read_mail_record(name, 1, j.record);
  if (read <= 0) {
    if (read == 0) refuse_mail();
    *error = read == 0 ? 0 : errno;
    return 0;
  }
  std::memcpy(j.magic, journal_magic, sizeof j.magic);
  copy_cut(j.boarddir, sizeof j.boarddir, s->boarddir);
  copy_cut(j.board, sizeof j.board, s->board);
  const char* slash = std::strrchr(s->mailpath, '/');
  copy_cut(j.from, sizeof j.from, slash ? slash + 1 : s->mailpath);
  for (int i = 0; i < mailname_len; i++) j.name[i] = store_int::lower(name[i]);
  copy_cut(j.bid, sizeof j.bid, s->mail.bid);
  j.bulletin = s->personal ? 0 : 1;
  put_le32(j.list_size, static_cast<uint32_t>(filesize(s->listpath)));
  if (j.bulletin) {
    put_le32(j.check_size, static_cast<uint32_t>(filesize(check_file) / index_record_size * index_record_size));
    put_le32(j.checknum_size, static_cast<uint32_t>(filesize(checknum_file) / checknum_size * checknum_size));
  }
  put_le32(j.sum, fnv1a(&j, offsetof(store_journal, sum)));
  if (int e = journal_write(j)) {
    trace(trace_serious, "appenddirlist", "%s errno=%d %s", journal_file, e, std::strerror(e));
    *error = e;
    return 0;
  }
  probe(commit_step::journaled);
  commit_files f;
  errno = 0;
  if (int e = apply(j, f)) {
    trace(trace_serious, "appenddirlist", "%s/%s errno=%d %s", s->boarddir, j.name, e, std::strerror(e));
    undo(j, f);
    journal_clear();
    *error = e;
    return 0;
  }
  journal_clear();
  mail_paths(j.name);
  return get_le32(j.list_size) / index_record_size + 1;
}

}  // namespace

int pending_name(const char* entry) {
  std::size_t n = strnlen(entry, pending_name_len + 1);
  return n == pending_name_len && name_chars(entry, mailname_len) &&
         std::strcmp(entry + mailname_len, pending_extension) == 0;
}

unsigned appenddirlist(int* error) {
  t_setfunc("appenddirlist");
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  session_t* s = current_session;
  if (!s) return 0;
  while (!s->personal && (s_islocked("sendlock") || m.disable) && t_delay(append_wait_ms)) {}
  char board[sizeof s->board];
  copy_cut(board, sizeof board, s->board);
  bool locked = false;
  while (!(locked = s_lock(commit_lock)) && t_delay(append_wait_ms)) {}
  if (!locked) {
    *error = EBUSY;
    return 0;
  }
  while (!(locked = s_lock(board)) && t_delay(append_wait_ms)) {}
  unsigned number = 0;
  if (locked) {
    number = commit_locked(error);
    s_unlock(board);
  } else {
    *error = EBUSY;
  }
  s_unlock(commit_lock);
  return number;
}

void finish_commit() { finish_journal(nullptr); }
