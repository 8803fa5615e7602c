// The mail header record (mailheader_t in kernel/session.h, the session's
// current mail): its flag positions, the SEND-line parser that fills it
// from a SEND command or a stored header line, and scanheader, which reads
// the header line of the current mail file.
#pragma once
#include <cstdio>
#include "kernel/session.h"

// Positions in mailheader_t::flags.
constexpr int fl_type = 0, fl_hold = 1, fl_prop = 2, fl_rep = 3, fl_cont = 4, fl_erase = 5;
constexpr int fl_named = 6;               // the flags with a meaning; ten spares follow

constexpr int to_max = 8, from_max = 6, fwdfrom_max = 6, at_max = 39, bid_max = 12;
constexpr int header_line_max = 255;      // longest header line read back

// Parse modes of mbsend_parse.
constexpr int parse_stored = 0;           // a stored header line
constexpr int parse_send = 1;             // a SEND line
constexpr int parse_words = 2;            // the words of a SEND line (TRANSFER)

// Parses a SEND line or a stored header line into the session's mail and
// session.personal (and, stored, session.lifetime). Returns the first
// character of `to` (0 when it is empty).
int mbsend_parse(const char* line, int mode);
// Reads the header line of a mail file open at its start and parses it
// (stored) into the session's mail (from "" when the file is empty); the file
// then stands at the forward line. Returns the bytes the line takes, -1 at the
// end of the file.
long read_mail_header(std::FILE* f);
// Opens session.mailpath with the s_fopen mode for a command of the user and
// reads its header line (read_mail_header); null, with text "cannot open"
// to the user, when it cannot be opened.
std::FILE* open_mail_for_user(const char* mode);
// Opens session.mailpath, parses its header line (stored) and computes the
// text size; in an FBB forward session (job 6) that size replaces `size`.
// 1, or 0 when the file cannot be opened.
int scanheader();
// Reads one line of a mail file: at most size - 1 characters into buffer,
// without the line end; the rest of a longer line is skipped. Returns the
// bytes the line takes in the file (line end included), -1 at the end.
long mailfile_line(std::FILE* f, char* buffer, int size);
