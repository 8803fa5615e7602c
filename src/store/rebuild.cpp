// dirsort, the index verification and rebuild of createdirlist with
// reorgboard, and rmemptydir.
//
// Invariants:
// 1. A rebuild holds the board's named lock (its leaf or callsign) from the
//    verification to the new index in place, so appends wait for it.
// 2. The new index is written to list.$$$ and put in place by
//    store/rewrite (list.vrn becomes list.bak); a rebuild never deletes a
//    complete mail file except the refusals of add_dirlist.
#include "store/rebuild.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cstring>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "store/commit.h"
#include "store/index.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "util/mailname.h"

namespace {

constexpr unsigned lock_wait_ms = 521;
constexpr unsigned rebuild_pause_ms = 332;
constexpr int callsign_min = 4, callsign_max_len = 6;
constexpr std::size_t verify_block = 64;       // records read at a time
// The range includes both ends, 33 to 160, so the bytes have to be compared as unsigned char.
constexpr unsigned char code_char_min = 33, code_char_max = 33 + 127;

bool name_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool mail_file_name(const char* n) {
  if (std::strlen(n) != static_cast<std::size_t>(mailname_len)) return false;
  for (int i = 0; i < mailname_len; i++)
    if (!name_char(n[i])) return false;
  return true;
}

// Where the file system reports no entry type, stat decides; a failed stat counts as not a
// directory, so the entry stays in the name list.
bool is_dir_entry(const char* dir, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  char path[mailpath_size * 2];
  store_int::join(path, sizeof path, dir, e->d_name);
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares exactly mailname_len characters without regard to case, so the record's name needs no
// terminator.
bool same_name(const char* record_name, const char* file) {
  for (int i = 0; i < mailname_len; i++)
    if (std::toupper(static_cast<unsigned char>(record_name[i])) !=
        std::toupper(static_cast<unsigned char>(file[i])))
      return false;
  return true;
}

// A record as the store writes it: the marks in place, a name of name
// characters and counts of code characters.
bool record_sane(const index_record& r) {
  if (!record_ok(r)) return false;
  for (char c : r.name)
    if (!name_char(static_cast<char>(std::tolower(static_cast<unsigned char>(c))))) return false;
  // Checks lines and size as one run of bytes, which relies on size following lines directly in
  // index_record.
  const unsigned char* counts = reinterpret_cast<const unsigned char*>(&r) + offsetof(index_record, lines);
  for (std::size_t i = 0; i < sizeof r.lines + sizeof r.size; i++)
    if (counts[i] < code_char_min || counts[i] > code_char_max) return false;
  return true;
}

}  // namespace

// Walks the sorted names and the index side by side without searching, so both must be in the same
// order. An index that can't be opened agrees only with an empty name list, which fits
// rebuild_index leaving no list file when it wrote no record.
int index_agrees(const std::vector<dir_name>& names) {
  session_t* s = current_session;
  std::FILE* f = s_fopen(s->listpath, "srb");
  if (!f) return names.empty();
  std::size_t board_len = std::min<std::size_t>(std::strlen(s->board), leaf_significant);
  index_record block[verify_block];
  std::size_t have = 0, at = 0;
  bool ok = true;
  bool end = false;
  // Hands out records from block and refills it when used up; a short read marks the end. The
  // pointer is into block, so a record must be checked before the next call, which may overwrite
  // it.
  auto next = [&](index_record*& r) {
    if (at == have && !end) {
      have = std::fread(block, index_record_size, verify_block, f);
      at = 0;
      end = have < verify_block;
    }
    if (at == have) return false;
    r = &block[at++];
    return true;
  };
  index_record* r = nullptr;
  bool pending = next(r);
  for (const dir_name& n : names) {
    // A name without its record is tolerated only while s_state reports 2 or more for the file.
    // The record is then kept for the next name: with files A, B, C and records A, C, a busy B is
    // skipped and C still matches.
    if (!pending || !same_name(r->name, n.name)) {
      char path[mailpath_size * 2];
      store_int::join(path, sizeof path, s->boarddir, n.name);
      if (s_state(path) >= 2) continue;
      ok = false;
      break;
    }
    if (!record_sane(*r) || (!m.smoothheader && std::strncmp(r->board, s->board, board_len) != 0)) {
      ok = false;
      break;
    }
    pending = next(r);
  }
  // A record left over after the last name has no mail file, so the index doesn't agree.
  if (ok && pending) ok = false;
  // Catches a torn last record: with three whole records and 5 more bytes, fread counts 3, but the
  // position is 5 past a record boundary.
  if (ok && std::ftell(f) % static_cast<long>(index_record_size)) ok = false;
  s_fclose(f);
  return ok ? 1 : 0;
}


std::vector<dir_name> dirsort(const char* directory, int userpath, std::vector<std::string>* pending) {
  t_setfunc("dirsort");
  std::vector<dir_name> names;
  DIR* d = opendir(directory);
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::size_t len = strnlen(e->d_name, sizeof e->d_name);
    if (pending && !userpath && pending_name(e->d_name)) pending->push_back(e->d_name);
    bool take = userpath ? e->d_name[0] != '.' && len >= callsign_min && len <= callsign_max_len
                         : mail_file_name(e->d_name) && !is_dir_entry(directory, e);
    if (!take) continue;
    // Tested before the push, so exactly dirsort_max names are still accepted and the next one
    // gives the overflow.
    if (static_cast<long>(names.size()) == dirsort_max) {
      closedir(d);
      names.clear();
      trace(trace_fatal, "dirsort", "dir overflow");
      return names;
    }
    // Zeroed first because memcpy brings no terminator; at most 7 of the 8 bytes are filled, so
    // the name stays a valid string.
    dir_name n{};
    std::memcpy(n.name, e->d_name, len);
    names.push_back(n);
    t_yield(y_slice);
  }
  closedir(d);
  if (userpath)
    std::sort(names.begin(), names.end(),
              [](const dir_name& a, const dir_name& b) { return std::strcmp(a.name, b.name) < 0; });
  else
    std::sort(names.begin(), names.end(),
              [](const dir_name& a, const dir_name& b) { return mailname_cmp(a.name, b.name) < 0; });
  return names;
}

void rebuild_index(const std::vector<dir_name>& names, int mode) {
  session_t* s = current_session;
  std::FILE* out = rewrite_open(s->listpath);
  if (!out) return;
  for (const dir_name& n : names) {
    add_dirlist(n.name, out, mode, 0);
    rewrite_progress();
    t_yield(y_slice);
  }
  // add_dirlist may write nothing for a name, so the output's length decides, not the number of
  // names. With no record written, the old index is removed too.
  if (std::ftell(out) > 0) {
    rewrite_commit(out, s->listpath);
  } else {
    rewrite_abort(out, s->listpath);
    s_unlink(s->listpath);
  }
}

void createdirlist(int mode) {
  t_setfunc("createdirlist");
  session_t* s = current_session;
  if (!s || !s->board[0]) return;
  char lock[sizeof s->board];
  // The lock is released under this copy, so it stays the same name even if s->board changes in
  // between.
  std::memcpy(lock, s->board, sizeof lock);
  // When t_delay returns 0 the wait is given up, with no lock held and nothing changed.
  while (!s_lock(lock))
    if (!t_delay(lock_wait_ms)) return;
  board_paths();
  std::vector<dir_name> names = dirsort(s->boarddir, 0);
  bool rebuild = true;
  if (mode == 0) {
    rebuild = !index_agrees(names);
    if (rebuild) trace(trace_report, "createdirlist", "creating %s", s->listpath);
  }
  if (rebuild) rebuild_index(names, mode);
  s_unlock(lock);
  // The pause comes after the unlock, so tasks waiting for the board aren't held up by it.
  if (rebuild && !m.disable) t_delay(rebuild_pause_ms);
}

void reorgboard(const char* name, int mode) {
  t_setfunc("reorgboard");
  if (!current_session || !lookupboard(name, 1)) return;
  trace(trace_report, "reorgboard", "%s", current_session->boardfull);
  board_paths();
  createdirlist(mode);
}

int rmemptydir(const char* path) {
  t_setfunc("rmemptydir");
  std::size_t len = std::strlen(path);
  // sizeof counts the terminator, so the limit leaves 10 bytes for "/list.vrn" and its end; the
  // other two index names are equally long and fit p as well.
  if (len == 0 || len > mailpath_size - sizeof "/list.vrn" || path[len - 1] == '/') {
    trace(trace_serious, "rmemptydir", "format %s", path);
    return 0;
  }
  DIR* d = opendir(path);
  if (!d) return 0;
  bool mail = false;
  // Stricter than mail_file_name: a directory or an upper-case name of 7 characters also stops the
  // removal. The index files have 8 characters and don't count.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && strnlen(e->d_name, sizeof e->d_name) == static_cast<std::size_t>(mailname_len))
      mail = true;
  closedir(d);
  if (mail) return 0;
  for (const char* file : {"list.vrn", "list.bak", "list.$$$"}) {
    char p[mailpath_size];
    store_int::join(p, sizeof p, path, file);
    if (access(p, F_OK) == 0) s_unlink(p);
  }
  // rmdir refuses a directory that still holds anything, such as a subdirectory, and the result is
  // then 0.
  if (rmdir(path) != 0) return 0;
  // A TMP sub-board: the path below the info path begins with "tmp/".
  std::size_t base = std::strlen(m.infopath);
  // A result of 0 here doesn't mean failure: the directory is gone, but it was no TMP sub-board.
  // With infopath "/x/info", the path "/x/info/tmp/abc" goes on to rmboard as "TMP/ABC".
  if (std::strncmp(path, m.infopath, base) != 0 || path[base] != '/' ||
      std::strncmp(path + base + 1, "tmp/", 4) != 0)
    return 0;
  char board[boardname_max + 2];
  copy_cut(board, sizeof board, path + base + 1);
  upper_case(board);
  if (rmboard(board) != 0) {
    trace(trace_serious, "rmemptydir", "%s rmboard", board);
    return 0;
  }
  return 1;
}
