// The home mailbox of a user: the update rules (set_mybbs) with the
// white-pages entry they produce, ALTER FORWARD/MYBBS and routing's lookup.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include "forward/whitepages.h"
#include "user/userdb.h"

// Home mailbox update; time 0: none given (then now). Returns 1 when the
// stored home mailbox was replaced.
int set_mybbs(const char* call, const char* address, std::time_t time, const char* bid,
              const char* origin, int hops, const char* name);
// ALTER FORWARD/MYBBS for the record u: 0 when the address is refused.
int setmybbs_cmd(user_t* u, char* address, int check, std::time_t time);

// The home-mailbox lookup of routing: an empty `at` is filled from the stored
// home mailbox; mode 1 also records a given `at` as learned home mailbox when
// none is known, mode 2 unless the user set his own. 1 when at is not empty.
int mybbs_lookup(const char* call, char* at, std::size_t size, int mode);
