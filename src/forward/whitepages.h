// The white pages and erase messages: the m and w queue lines for the
// partners that "$EM" and "$WP" select (fwd/m_<call>.vrn, fwd/w_<call>.vrn),
// the white-pages mail built from the w queue at the start of a forward
// session, the reading of received white-pages mails into the home-mailbox
// store, the address database and remote erases, and the remote erase
// itself.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

struct hadr_wp;

constexpr int wp_version = 10;             // format version this mailbox writes
constexpr long wp_age_max = 2529000;       // seconds an entry may lie in the past
constexpr long wp_interval = 43200;        // a white-pages mail at most every 12 hours
constexpr long wp_waiting_max = 4000;      // ... unless more bytes than this wait
constexpr long wp_queue_max = 200000;      // a longer w queue is discarded
constexpr int wp_line_max = 250;           // characters of a queue or mail line used
constexpr int wp_text_max = 99;            // text of an E entry

// Home-box entry (the M entry), exchanged with the user settings.
struct wpentry {
  char call[7];
  char bid[13];
  char mybbs[40];
  std::time_t time;
  char deliveredby[7];
  char setby[7];
  long hops;
  char name[15];
  char zip[9];
  char location[31];
};

// Erase entry (the E entry).
struct wperase {
  char area[40];
  char from[7];              // originating mailbox
  char ebid[13];             // BID of the erase message
  char tbid[13];             // BID of the bulletin to erase
  char by[7];
  long hops;
  char text[wp_text_max + 1];
};

// The 8-bit byte sum of a text, the check of a w queue line.
unsigned wpsum(const char* text);

// Queues line for the partners that routing selects for a bulletin to `to`
// at `at`, except exclude and partners whose callsign the line holds: into
// fwd/<kind>_<call>.vrn.
void add_emfile(const char* line, const char* exclude, char kind, const char* to, const char* at);
// The home-box announcement: the m line and the checksummed M entry.
void put_mybbs_lines(const wpentry& entry);
// A B entry passed on (hops + 1).
void put_bline(const hadr_wp& record);
// The W-form E entry (hops + 1).
void put_eline(const char* area, const char* from, const char* ebid, const char* tbid, const char* by,
               long hops, const char* text);
// The erase message of a forwarded bulletin erased here with letter (E or K):
// the bulletin's BID and @-address.
void erase_message(char letter, const char* bid, const char* at);
// The own V and B entries of a white-pages mail.
void put_own_wp(std::FILE* f);

// The checksummed w queue lines of the entries, with their line feed, into
// out (size bytes).
void wpline_m(const wpentry& e, char* out, std::size_t size);
void wpline_b(const hadr_wp& b, char* out, std::size_t size);
void wpline_e(const wperase& e, char* out, std::size_t size);

// The readers of the entries' fields (the text after "M ", "B " or "E "):
// 1 valid, 0 not. Fields are words or double-quoted texts; a missing field,
// one holding '@' or a control character, a callsign, address or BID longer
// than its limit, or a number that is none makes the entry invalid; a
// longer name, zip, location or text is cut.
int wpparse_m(const char* fields, wpentry& e);
int wpparse_b(const char* fields, hadr_wp& b);
int wpparse_e(const char* fields, wperase& e);
// An "On yymmdd CALL/U @ ADDRESS zip ZIP NAME LOCATION" line: 1 valid.
int wpparse_fbb(const char* line, wpentry& e);

// The white-pages mail for a partner, at the start of a forward session.
void gen_wpmail(const char* call);
// Reads the mail just stored when it is a white-pages mail of a partner.
void scan_wp();
// Carries out and passes on a remote erase.
void remerase(const char* area, const char* ebid, const char* from, const char* tbid, const char* exclude,
              const char* by, long hops, const char* text);
