// The board tree: the global board table (at most 800 boards, sorted by full
// name so that every board is followed by its sub-boards) and its list file
// bulletin.vrn, the board lookup that fills the session's current-board
// fields, the completion of shortened leaf names, creating, moving and
// removing boards, board lifetimes and the limits overview. Board directories
// lie below the info path, user mailboxes below the user path, all names in
// lower case.
#pragma once
#include <cstdint>
#include <ctime>

constexpr int boards_max = 800;
constexpr int boardname_max = 17;         // full name, components joined by "/"
constexpr int leaf_max = 8;
constexpr int leaf_significant = 6;       // leaves agreeing this far are one board
constexpr int lifetime_forever = 999;
constexpr int mkboard_parent_max = 20;
constexpr int usermails_max = 2000;       // user mailboxes purge and reorg handle

struct board_t {
  char name[boardname_max + 1];           // upper case, e.g. "SAT/AMSAT"
  uint8_t leaf;                           // index in name where the last component begins
  int16_t minlifetime;                    // days, 0..999
  int16_t lifetime;                       // days, 1..999 (999: the mails never expire)
  std::time_t lastmail;                   // last mail stored since start-up, 0 none
};
extern board_t tree[boards_max];
extern int treelen;

// Builds the board table at start-up from bulletin.vrn, or from the
// directories below infopath when the file has no usable line.
void readtree(const char* infopath);
int mbtreeload();                         // boards taken from bulletin.vrn
void mbtreesave();                        // sorts the table and writes bulletin.vrn
// Adds the subdirectory entry of dir as the board parent/ENTRY (ENTRY alone
// when parent is empty).
void intree(const char* entry, const char* parent, const char* dir);

// Resolves a destination and fills the session's current-board fields:
// -2 a user mailbox whose directory exists, -1 one without directory,
// table index + 1 for a board, 0 nothing. force: also one-letter boards for
// users typing interactively.
int lookupboard(const char* name, int force);
// The directory of a board leaf or user mailbox without touching the
// session (the board lookup of queued mails): 1 when it exists.
int boardlocation(const char* name, char* dir, int size);
// 0 created; 1 parent not found; 2 table full; 3 name exists; 4 invalid name.
int mkboard(const char* parent, const char* name, int force);
// 0 removed; 1 not found; 2 directory not empty.
int rmboard(const char* fullname);
// 0 moved; 4 board not found; otherwise the code of mkboard.
int mvboard(const char* oldparent, const char* name, const char* newparent);
// Sysop command: sets a board's lifetime (1000 and more: 999) and minimum
// (-1: not given, 0), saves the table and prints the result.
void boardlifetime(const char* board, int lifetime, int minlifetime);
// The limits overview (STATUS L).
void showlimits();

// 1 when name can be a board name component: 1 to 8 characters from "!" to
// "~", no "/" or "\", not beginning with "." (so never "." or "..").
int boardname_ok(const char* name);
// Table index of the board with exactly this full name (upper case), or -1.
int findboard(const char* fullname);
// The board a typed leaf name (any case) may be short for: leaf_exact when
// a board's leaf is the name, leaf_none when no leaf begins with it,
// leaf_ambiguous when several do, else the table index of the one that does.
constexpr int leaf_exact = -1, leaf_none = -2, leaf_ambiguous = -3;
int completeleaf(const char* name);
// The directory of a board: infopath + "/" + full name in lower case.
void boarddir(const char* fullname, char* out, int size);
