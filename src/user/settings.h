// User settings: ALTER with its option table (mbalter) and the commands that
// reach it (MYBBS, NH, NAME, QUOTA), the user display (showuser), the option
// sets (optionedit), the home mailbox (setmybbs_cmd, set_mybbs and the
// white-pages entry it produces), the chain of new callsigns (get_newcall),
// and the lookups of single settings of any user.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include "user/userdb.h"

// The commands of the command interpreter, each for the current session and
// its own user: ALTER; MYBBS and NH (ALTER FORWARD, text 83 without an
// argument); NAME; QUOTA.
void alter_cmd(char* argument);
void mybbs_cmd(char* argument);
void name_cmd(char* argument);
void quota_cmd(char* argument);

// ALTER for the user `call` (the session's own record when it is the session's
// callsign); option null means the option is the first word of the argument.
// Returns 0 when the user could not be loaded, else 1.
int mbalter(const char* option, char* argument, const char* call);
void showuser(const char* call, int full);
// Edits option set `set` (0 to 7) of the record from the argument's letters.
void optionedit(user_t* u, const char* argument, int set);

// Home-box entry, exchanged with the white pages.
struct wpentry {
  char call[7];
  char bid[13];
  char mybbs[40];
  int32_t time;
  char deliveredby[7];
  char setby[7];
  int32_t hops;
  char name[15];
  char zip[9];
  char location[31];
};

// Home mailbox update; time 0: none given (then now). Returns 1 when the
// stored home mailbox was replaced.
int set_mybbs(const char* call, const char* address, std::time_t time, const char* bid,
              const char* origin, int hops, const char* name);
// ALTER FORWARD/MYBBS for the record u: 0 when the address is refused.
int setmybbs_cmd(user_t* u, char* address, int check, std::time_t time);

// 1 when `call` has a chain of new callsigns; result (7 bytes) is its last one.
// A chain that runs into itself is traced and gives 0.
int get_newcall(const char* call, char* result);

// Single settings of any user (the callsign is upper-cased and checked with
// callvalid; an invalid one gives the empty or zero value).
void get_ttypw(const char* call, char* out);            // 9 bytes; "" for status bit 2
int get_nopurge(const char* call);
int get_readlock(const char* call);
void get_ufwd(const char* call, char* out);             // 40 bytes, the raw field
long get_fdelay(const char* call);                      // seconds
// "(%s) " (parenthesised) or "%s " with the name, "" without one.
void get_name(const char* call, char* out, std::size_t size, int parenthesised);
void get_mybbs(const char* call, char* out, std::size_t size);
// The home-mailbox lookup of routing: an empty `at` is filled from the stored
// home mailbox; mode 1 also records a given `at` as learned home mailbox when
// none is known, mode 2 unless the user set his own. 1 when at is not empty.
int mybbs_lookup(const char* call, char* at, std::size_t size, int mode);
void inc_mailsto(const char* call);
void inc_mailsfrom(const char* call);

