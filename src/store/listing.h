// Listing mails: DIR with its subcommands and LIST (mbdir, mblist), the
// listing of one board (listboard) with its filter, header block and the
// list-line format shared with the forward-queue and check listings, and
// the user mailboxes (dmusers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>
#include "store/index.h"
#include "store/rebuild.h"

constexpr int list_line_width = 75;       // a list line ends within this, before the number
constexpr int list_search_max = 60;       // characters of a listing's search text

// DIR (arguments after the command word) and LIST. 1 when a mail was listed.
int mbdir(char* arguments);
int mblist(char* arguments);

// One list line of the session's mail (rec2head run on its index record;
// t the mail's time) with the session's option letters: "%4d%s\n" with
// the number.
void list_line(unsigned number, std::time_t t);
// The column titles (texts 40 to 50) of the letters set.
void list_titles();

// The user's reject selection hides the board (leaf or top-level name).
int board_rejected(const char* fullname);
// The record of a bulletin is hidden by the reject selection (its sender
// as "<CALL" and address as "@AT"); board_match: the board itself is in it.
int record_rejected(const index_record& r, int board_match);
// A check-list entry is hidden by the reject selection: its board leaf
// (bytes 15-22), sender or address.
int entry_rejected(const index_record& r);

// A board name typed by a user: a bulletin board name of more than one
// character that the board table does not know is completed to the board
// whose leaf begins with it. 0 (text 169 printed) when several do.
int typed_board(const char* name, char* out, std::size_t size);

// The user mailboxes below the user path, sorted (at most usermails_max).
std::vector<dir_name> user_mailboxes();
