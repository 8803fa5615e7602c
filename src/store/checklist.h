// The check list of all bulletins: check.vrn (index records of every board
// in file-name order, a blank at byte 7 marking a purged mail) and
// checknum.vrn (each entry's mail number in its board, 16 bits little
// endian), their rebuild (makecheck, checkmerge), the numbering, the
// compaction (purgecheck) and the commands CHECK and CHECKCOUNT.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* check_file = "check.vrn";
constexpr const char* checknum_file = "checknum.vrn";
constexpr std::size_t checknum_size = 2;          // bytes per entry of checknum.vrn

// CHECK (the command's arguments): lists the check list newest first.
void mbcheck(char* arguments);
// CHECKCOUNT: text 64 with the entries since the session's news time.
void checkcount(char* arguments);
// The entries not older than the session's news time (the %e macro).
unsigned long new_checks();

// Rebuilds check.vrn from the indexes of all boards under "sendlock", then
// the numbers.
void makecheck();
// Rebuilds checknum.vrn; caller names the log lines.
void checknumbers(const char* caller);
// Removes the entries of purged mails, then renumbers.
void purgecheck();
// Merges two index files by file name into out (a record of a comes first
// on equal names); 1 on success.
int checkmerge(const char* a, const char* b, const char* out);
// Blanks byte 7 of the entry of the mail named name (7 characters) in the
// board with that leaf; 1 when it was found.
int check_blank(const char* name, const char* leaf);
