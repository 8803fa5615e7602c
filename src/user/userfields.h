// Single fields of any user by callsign, the mail counters and the chain of
// new callsigns.
#pragma once
#include <cstddef>
#include "user/userdb.h"

constexpr long fdelay_max = 60;            // minutes of forward delay a user may set

// The callsign as the user files hold it: upper case, at most 6 characters,
// passing callvalid; false otherwise.
bool user_call(const char* call, char out[7]);
// Loads (or creates) the user of a lookup helper.
bool load_any(const char* call, user_t& u, int create);

// 1 when `call` has a chain of new callsigns; result (7 bytes) is its last one.
// A chain that runs into itself is traced and gives 0.
int get_newcall(const char* call, char* result);

// The forward delay of a user in seconds (the callsign is upper-cased and
// checked with callvalid; an invalid one gives 0).
long get_fdelay(const char* call);

// The name of the sender of a forwarded mail (from its sender line) becomes
// the user's name, the record created if needed, unless the user set his
// name himself.
void set_sender_name(const char* call, const char* name);
void inc_mailsto(const char* call);
void inc_mailsfrom(const char* call);
