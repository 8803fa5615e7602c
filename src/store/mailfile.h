// Mail files: one text file per mail in the directory of its board or user
// mailbox: header line, forward line, read line, subject, this mailbox's
// header lines, the text and an optional binary part. Writing a new mail's
// header, completing its counts, writing its flags and storing a binary
// part.
#pragma once
#include <cstdio>

constexpr int fwdline_len = 168;          // forward line, padded with "."
constexpr int readline_len = 252;         // read line: 36 slots of 7
constexpr int read_slot_len = 7;
constexpr int binary_block = 80;          // binary header line and zeros
constexpr int lifetime_code_max = 999;

// Writes lines 1 to 6 of a mail file from the session's mail. finished: the
// counts as code characters and all flags, and only lines 1 to 4 (a header
// rewritten in front of an existing text).
void writeheader(std::FILE* f, int finished);
// Completes the header line of session.mailpath in place: counts, binary
// offset and the two lifetimes.
void writelines();
// Writes the first six flags into the header line of session.mailpath and
// into the mail's record of session.listpath.
void writemailflags();
// Stores a binary part announced by a "#BIN#" line, reading the bytes from
// the session's input; mailfile is the open mail file (closed here) or
// null. Returns the bytes received, 0 for a wrong CRC.
long writebin(const char* binline, std::FILE* mailfile);
