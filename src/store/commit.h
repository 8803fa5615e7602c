// Committing a stored mail: the complete mail file, written under a
// temporary name while its text came in, gets its mail name, its index
// record, its check-list entry and its BID in one journaled step
// (appenddirlist); finish_commit completes a step that a kill interrupted.
#pragma once
#include <cstdint>
#include "kernel/session.h"
#include "store/index.h"

// Steps of appenddirlist, reported to commit_probe when it is set (null in
// the mailbox; tests stop a process at a chosen step).
enum class commit_step { journaled, renamed, indexed, checked, bid, flushed };
extern void (*commit_probe)(commit_step step);

// The temporary name of a mail file while its text is written: the
// provisional mail name (7 characters) and ".new". Rebuilds and listings
// take only 7-character names, so such a file is invisible until committed.
constexpr char pending_extension[] = ".new";
constexpr std::size_t pending_name_len = 7 + sizeof pending_extension - 1;
// 1 when a directory entry is such a temporary mail file.
int pending_name(const char* entry);

// The journal storing.vrn in the home directory: the one commit in progress
// (appenddirlist runs one at a time). Little-endian; all text fields
// NUL-filled.
//   OFFSET SIZE FIELD
//   0      8    "VNSTOR01"; zeros once the commit is complete
//   8      64   board directory (session.boarddir)
//   72     9    board (session.board), the lock and the BID's file prefix
//   81     12   name of the mail file before the commit (a temporary name,
//               or the mail name itself)
//   93     8    mail name, lower case
//   101    13   BID, "" none
//   114    1    1: a bulletin, which gets a check-list entry
//   115    1    0
//   116    4    size of list.vrn before the commit
//   120    4    size of check.vrn before the commit
//   124    4    size of checknum.vrn before the commit
//   128    128  the index record (also the check-list record)
//   256    4    FNV-1a checksum of bytes 0 to 255
//   260    4    0
struct store_journal {
  char magic[8];
  char boarddir[mailpath_size];
  char board[9];
  char from[12];
  char name[8];
  char bid[13];
  uint8_t bulletin;
  uint8_t unused1;
  unsigned char list_size[4];
  unsigned char check_size[4];
  unsigned char checknum_size[4];
  index_record record;
  unsigned char sum[4];
  unsigned char unused2[4];
};
static_assert(sizeof(store_journal) == 264);
static_assert(offsetof(store_journal, boarddir) == 8 && offsetof(store_journal, board) == 72);
static_assert(offsetof(store_journal, from) == 81 && offsetof(store_journal, name) == 93);
static_assert(offsetof(store_journal, bid) == 101 && offsetof(store_journal, bulletin) == 114);
static_assert(offsetof(store_journal, list_size) == 116 && offsetof(store_journal, record) == 128);
static_assert(offsetof(store_journal, sum) == 256);

// Commits the mail file session.mailpath of the current mail (board paths
// set) and returns its mail number; session.mailname and session.mailpath
// then name the mail file. 0 when it was not stored: *error (when given) is
// 0 for a mail refused by read_mail_record (its file deleted), else the
// errno of what failed, with every step undone and the file left under its
// old name. Waits for the board's lock and, for bulletins, while "sendlock"
// is held or the mailbox is disabled.
unsigned appenddirlist(int* error = nullptr);
// Completes the commit that the journal names, if any (a process or task
// killed in the middle): every step is done again where it is missing. A
// damaged journal is logged and dropped. Run at start-up before the ways in
// open, and by appenddirlist before each commit.
void finish_commit();
