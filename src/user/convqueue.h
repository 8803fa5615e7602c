// The queue of conversation messages of a session (session.convqueue): blocks
// of at most 100 characters that other sessions and the system (time-out
// warnings, shutdown notice, new-mail notices) append, shown when the
// receiving session is idle. Also the kernel's conversation hooks.
#pragma once
#include "kernel/session.h"

constexpr int conv_block_max = 100;     // characters of one block
constexpr int conv_queue_max = 19;      // blocks that may wait; a further one is dropped
constexpr int conv_piece_max = 80;      // a text of more characters is sent in pieces
constexpr char conv_mail_mark = 1;      // second character of a new-mail notice

struct conv_block {
  conv_block* next;
  char text[conv_block_max + 1];
};

// Sends text from `from` to the session(s) of callsign `to` ("ALL": every
// other session). Returns the result of the last convin, 0 when nobody got it.
int mbtalk(const char* from, const char* to, const char* text);
// Appends a block for task `task` (session s). Returns the number of blocks now
// waiting, or conv_queue_max + 1 and more when the block was dropped.
int convin(int task, session_t* s, const char* from, const char* text, int withheader);
// Queues the notice of a new mail in board `board` with number `number`.
int convmail(int task, session_t* s, const char* board, unsigned number);
// Shows and frees the blocks of the current session; 1 when anything was shown.
int convshow(int linefirst);
// Reports the outcome of mbtalk to the sender.
void convreport(int result, const char* name);
// Number of blocks waiting for session s.
int convcount(const session_t* s);

// Fills the kernel's conversation hooks (time-out notices, shutdown notice).// What the wiring hands to the kernel (kernel_hooks): a line for the session
// of s with the conversation header; the shutdown notice to all users.
void conv_message(session_t* s, const char* from, const char* text);
void conv_shutdown();
