// The index of a board or user mailbox, list.vrn: one 128-byte record per
// mail in file-name order, the record number being the mail's number. The
// record layout and its codec, the binary search by file name, reading a
// mail file into its record, appending a rebuilt mail's record, preparing a
// board for reading and the first-record check that sends a damaged index to
// the rebuild. A new mail is appended by store/commit.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

constexpr std::size_t index_record_size = 128;
constexpr int index_subject_size = 48;

// Index record, also the record of check.vrn; all bytes are text, numbers
// written as decimal digits or code characters (util/codes.h).
//   OFFSET SIZE FIELD
//   0      7    file name, upper case
//   7      1    "<" (check.vrn: a blank marks a purged mail)
//   8      6    from, left-justified, blank-filled
//   14     1    ">", or the erase letter of an erased mail
//   15     8    board leaf or mailbox callsign, blank-filled; byte 22 "R"
//               once a personal mail was read by its addressee
//   23     1    "~"
//   24     6    fwdfrom, blank-filled
//   30     1    "@"
//   31     6    at, cut to 6 and at the first "." or "-", blank-filled
//   37     1    "$"
//   38     12   bid, blank-filled
//   50     1    "#"
//   51     3    lifetime in days, "%3d"
//   54     1    "%"
//   55     2    lines, code characters
//   57     3    size, size code in code characters
//   60     1    "|" (an older record without flags has its subject from 61)
//   61     16   the flag characters
//   77     1    "-"
//   78     48   content tag and subject, control characters as ".", blank-filled
//   126    2    CR LF
// Well-formed: "<" at 7, "~" at 23 and "-" at 77.
struct index_record {
  char name[7];
  char lt;
  char from[6];
  char mark;
  char board[8];
  char tilde;
  char fwdfrom[6];
  char at_sign;
  char at[6];
  char dollar;
  char bid[12];
  char hash;
  char lifetime[3];
  char percent;
  char lines[2];
  char size[3];
  char bar;
  char flags[16];
  char dash;
  char subject[index_subject_size];
  char crlf[2];
};
static_assert(sizeof(index_record) == index_record_size);
static_assert(offsetof(index_record, lt) == 7 && offsetof(index_record, mark) == 14);
static_assert(offsetof(index_record, board) == 15 && offsetof(index_record, tilde) == 23);
static_assert(offsetof(index_record, at) == 31 && offsetof(index_record, bid) == 38);
static_assert(offsetof(index_record, lifetime) == 51 && offsetof(index_record, lines) == 55);
static_assert(offsetof(index_record, bar) == 60 && offsetof(index_record, flags) == 61);
static_assert(offsetof(index_record, dash) == 77 && offsetof(index_record, crlf) == 126);

int record_ok(const index_record& r);
// The record of the session's current mail, filed as name in session.board.
void make_record(index_record& r, const char* name);
// Fills the session's mail from a record (the record-to-header reader);
// returns the time of the mail, read from its file name.
std::time_t rec2head(const index_record& r);
// Whole records of an open index file (a torn last record does not count).
long index_records(std::FILE* f);

// Binary search of an index file sorted by file name (mailname_cmp): leaves
// the file at the record named name (found = 1), or at the first record
// that sorts after it (found = 0). Returns the time of the newest mail (the
// last record), 0 for an empty file.
std::time_t seek_fname(std::FILE* f, const char* name, int* found);

// Sets session.dirmask and session.listpath from session.boarddir.
void board_paths();
// Sets session.mailname and session.mailpath for a mail file name: 1, or 0
// (both cleared) for a name that is not 7 letters and digits, so that a name
// read from an index can never lead out of the board directory.
int mail_paths(const char* name);

// Reads the mail file session.mailpath into the session's mail (header line
// as stored with toboard kept, erase mark, read mark, subject; keepcont: the
// session's `cont` survives) and builds its record filed as name. 1; 0 when
// the mail is to be refused (no addressee, a line missing, no text); -1
// when the file cannot be opened.
int read_mail_record(const char* name, int keepcont, index_record& r);
// Deletes the refused mail file session.mailpath and logs it ("%s>%s $%s",
// level 2, with sender, board and BID).
void refuse_mail();
// The file field of a mail's BID entry: the board (session.board), "/" and
// the upper-case name, into file (bid_file_size bytes).
constexpr std::size_t bid_file_size = 17;
void bid_file(const char* board, const char* name, char* file, std::size_t size);
// Builds the record of one mail file of session.boarddir and appends it to
// the open index file (see the algorithm in index.cpp). bidmode 1: a mail
// whose BID is known already is refused; 2: its BID entry names this file;
// keepcont: the session's `cont` survives the parse. 1 when a record was
// written.
int add_dirlist(const char* name, std::FILE* index, int bidmode, int keepcont);
// Cuts a torn record (a killed append) off the end of an index.
void cut_torn_record(const char* path);
// Looks the board up (with the sysop's force flag), sets the paths and
// opens its index for reading, checking the first record and rebuilding a
// damaged or missing index. Null when there is no board (language text 35
// with the name when complain is set) or no index.
std::FILE* preparedir(const char* name, int complain);
