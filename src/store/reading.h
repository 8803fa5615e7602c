// Reading mails: READ, HEADER, KOPF and NEXT (mbread, mbnext), the shown
// mail (read_file with its header, path, text and binary part), the read
// mark (markread), the read lock of user mailboxes and the saved mail
// context. The option letters are in store/options.h, the reply in
// store/reply.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include "kernel/session.h"
#include "kernel/task.h"
#include "store/index.h"

constexpr int search_read_max = 30;       // characters of a READ search text
constexpr int separator_len = 79;         // "-" line between two mails
constexpr int read_piece_max = 73;        // "Read: " and "Forw: " pieces
constexpr int mail_line_size = 300;      // buffer for a header line (255) or read line (252)

// ---- reading -------------------------------------------------------------------

// READ (headeronly 0), HEADER and KOPF (headeronly 1): arguments in any
// order: a board or mailbox (default session.curboard), a number or a
// range n-m, a search text in double quotes, option words. 1 when a mail
// was shown.
int mbread(char* arguments, int headeronly);
// NEXT: the mail after the last read one of its board (before it with -R).
int mbnext(char* arguments);
// Shows the current mail (session.mailpath): header, path, text, binary part.
void read_file(int headeronly);
// The header line of the current mail (mail time t) by the option letters.
void putreadheader(std::time_t t);
// Reads the R: lines at the file's position and shows the path by the
// option letters; returns the file position after them.
long putreadpath(std::FILE* f, int headeronly);
// Adds the reader to the read list of the current mail (unread 0) or, for a
// sysop, clears the list (unread 1); in the reader's own mailbox also the
// read mark "R" of the index record.
void markread(int unread);
// Sends the binary part that starts at the file's position.
void sendbin(std::FILE* f);
// The mail concerns the reader: sysop, forward session, or sender or
// addressee of the current mail.
int concerns_reader();

// The read lock of the current board (session.board) for the reader: 0 none,
// 1 mails of others hidden until their addressee read them, 2 mails of
// others hidden.
int readlock_of_board();
// 1 when the record is hidden from the reader by the lock.
int lock_hides(const index_record& r, int lock);

// The session's mail context: current board, mail header and paths.
struct mail_context {
  char board[9], boardfull[18], boarddir[mailpath_size];
  int personal, lifetime, minlifetime;
  mailheader_t mail;
  char dirmask[mailpath_size], mailname[8], mailpath[mailpath_size], listpath[mailpath_size];
};
void save_context(mail_context& c);
void restore_context(const mail_context& c);

