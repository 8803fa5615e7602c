// Reading mails: READ, HEADER, KOPF and NEXT (mbread, mbnext), the shown
// mail (read_file with its header, path, text and binary part), the read
// mark (markread), the reply composition (mbreply) and the option letters
// of the reading and listing commands: how a command's letters are taken
// from its arguments and combined with the user's option sets. Also the
// read lock of user mailboxes and the saved mail context.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include "kernel/session.h"
#include "kernel/task.h"
#include "store/index.h"

// ---- option letters ----------------------------------------------------------

constexpr uint32_t letter_bit(char letter) { return 1u << (letter - 'A'); }
constexpr int search_read_max = 30;       // characters of a READ search text
constexpr int separator_len = 79;         // "-" line between two mails
constexpr int read_piece_max = 73;        // "Read: " and "Forw: " pieces
constexpr int mail_line_size = 300;      // buffer for a header line (255) or read line (252)

// Takes every option word out of the arguments (wherever it stands) and
// blanks it: "-" followed by letters, each added, or removed when a "-"
// follows it ("+" after a letter adds it too). The letters are added to
// session.addopt and session.remopt (which the command interpreter clears
// before a command).
void takeoptions(char* arguments);
// session.options = the user's option set `kind` (the personal context
// kind + 1 when personal is set; util/params.h listopt_index) without the
// removed letters, plus the added ones. Returns it.
uint32_t mailoptions(int kind, int personal);
// 1 when the letter was given on the command line (added).
int optgiven(char letter);
inline int opt(char letter) { return (current_session->options & letter_bit(letter)) != 0; }
// Date and time in the user's date format (option Y: with seconds) into out
// (time_text_size bytes).
void datetime_text(std::time_t t, char* out);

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
// Composes and sends the reply to the current mail: REPLY (comment 0) to
// its sender, COMMENT and FOLLOWUP (comment 1) to its board.
void mbreply(int comment);
// Sends the binary part that starts at the file's position.
void sendbin(std::FILE* f);
// The mail concerns the reader: sysop, forward session, or sender or
// addressee of the current mail.
int concerns_reader();
// The reply subject for an old subject: "Re: old" (comment: "Re: from
// old"), "Re^2: rest" for "Re: rest", "Re^n+1: rest" for "Re^n: rest".
void reply_subject(const char* old, const char* from, int comment, char* out, std::size_t size);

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

