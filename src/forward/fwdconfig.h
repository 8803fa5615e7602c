// The forward configuration: fwd.vrn read into the partner table and the
// destination table (initfwdlist), the lookups of both (fwdpartnerindex,
// fpara, isforwardtime), the shortening of addresses against the own one
// (strip_hadr) and the listings DIR PATH and DIR DESTINATIONS.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int fwd_partner_slots = 24;     // records; the one after the last partner stays empty
constexpr int fwd_partners_max = 23;      // partners used
constexpr int fwd_dest_slots = 250;       // masks
constexpr int fwd_dests_max = 249;        // destinations stored
constexpr int fwd_destlen_max = 3000;     // bytes of the name text
constexpr int fwd_dest_name_max = 39;
constexpr int fwd_path_size = 100;
constexpr int fwd_path_token_max = 14;
constexpr int fwd_line_max = 127;         // characters of a fwd.vrn line read
constexpr int fwd_tokens_max = 39;
constexpr int fwd_times_len = 24;
constexpr long fwd_maxsize_min = 1024;    // option B limits only from this size on

// Hour letters and the kinds of isforwardtime.
constexpr int fwdkind_personal = 0, fwdkind_bulletin = 1, fwdkind_erase = 2, fwdkind_poll = 3;

// Option letters (bit n for 'A' + n).
constexpr uint32_t fwdopt(char letter) { return 1u << (letter - 'A'); }

struct fwdpartner {
  char call[7];                  // upper case; empty ends the table
  char path[fwd_path_size];      // connect path, each token followed by a blank; empty: passive
  char times[fwd_times_len + 1]; // hour letters 0-23 UTC; empty: never
  long maxsize;                  // option B number
  uint32_t options;              // option letters
  int linkstate;                 // 1 after a successful forward login or with a path at load
  std::time_t lastout, lastin, lastwp;
  long rtt;                      // seconds from connect request to the end of the SID exchange
  long nout, nin;                // successful outgoing connections, incoming logins
  int ssid;                      // SSID of the next outgoing connect
  int pending;                   // new mail queued: 1 a bulletin, 2 a personal mail
};

// The partner table (fwd_partner_slots records) and the destination table;
// both are filled only by initfwdlist.
extern fwdpartner* fwdpartners;
extern int fwdpartner_count;
struct fwddest_table {
  char* names;                   // each name followed by one blank, in order of first appearance
  uint32_t* masks;               // bit p: partner p serves the destination
  int count;
  int length;                    // bytes of the name text used
};
extern fwddest_table fwddest;

// (Re)loads both tables from fwd.vrn, writing the sample when it is missing.
void initfwdlist();
// Index 0-22 of a partner (exact comparison; "DUMMY" never matches), -1 none.
int fwdpartnerindex(const char* call);
// The partner record of the current session's login callsign (see fpara in
// fwdconfig.cpp for sessions that are not partners).
fwdpartner* fpara();
// 0 not now, 1 now for a passive partner, 2 now with a connect path.
int isforwardtime(const char* call, int kind);
// Shortens an address by its trailing part common with boxaddress, in place.
void strip_hadr(char* text);
// Destination i of the table: its name into out (fwd_dest_name_max + 1 bytes).
// Returns the offset of the next name, or -1 past the end; start with 0.
int fwddest_next(int offset, char* out);
// DIR PATH and DIR DESTINATIONS.
void printfwdlist(const char* filter);
void dirfwdlist(const char* filter);
