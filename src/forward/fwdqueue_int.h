// What the protocol machines take from the partner's queues: the entries of
// one block of own mails with their mail fields, the text of one mail as it
// goes out, the settling of a block after the partner's answers, and
// whether anything is due for the partner now.
#pragma once
#include <string>
#include <vector>

struct fwd_entry {
  std::string path;     // queue entry: board/file, or the m line
  char kind = 'u';      // 'u', 'i', 'm'
  char type = 'P';
  char from[7] = "";
  char at[40] = "";
  char to[9] = "";
  char bid[13] = "";
  long size = 0;
  int lifetime = 0;
  char answer = 0;      // the partner's answer character
  bool locked = false;  // its mail's semaphore is held while it goes out
};

struct fwd_block {
  std::vector<fwd_entry> entries;
  void clear() { entries.clear(); }
};

// Collects up to max due entries of the session's partner; false when none.
bool fwd_collect(fwd_block& block, int max);
// The title and the text (from the R: lines on, CR LF line ends) of an
// entry; a binary part follows as its "#BIN#" line and its bytes unchanged
// from body[raw] on (raw: npos without one). A mail addressed to a mailbox
// is taken under its semaphore until the block is settled.
bool fwd_mailtext(fwd_entry& e, std::string& title, std::string& body, std::size_t& raw);
// Settles the entries of the block by their answers (queue entries deleted
// or kept, mails marked delivered); the block is empty afterwards.
void fwd_settle(fwd_block& block);
// fwdproc_reply: the outcome of the partner's answer for the session's
// mail: '+' delivered, '-' refused, 'R' rejected.
void fwdproc_reply(char code);
// 1 when something is due for the session's partner now.
bool fwd_due();
