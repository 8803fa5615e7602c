// User settings: ALTER with its option table (mbalter) and the commands that
// reach it (MYBBS, NH, NAME, QUOTA), the user display (showuser) and the
// option sets (optionedit).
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
