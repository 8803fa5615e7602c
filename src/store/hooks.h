// Hooks through which the message store reaches the layers above it: the user
// database and login (user/), the BID database, routing lines, addresses,
// CRC-16 and the forward tables (forward/). Each layer fills its hooks at
// start-up; a null hook gives the neutral value noted beside it.
#pragma once
#include <cstddef>
#include <cstdint>

// What the store needs to know of a user record.
struct store_user_info {
  char name[32];                 // the user's name, "" none
  char mybbs[40];                // home mailbox (MYBBS), "" none
  int has_password;              // a password is set
  int sfpwtype;                  // store-and-forward password type (100: "d")
};
constexpr int sfpw_upload = 100;

// Current figures and limits of the forward configuration and databases for
// the limits overview.
struct forward_figures {
  unsigned partners, partners_max;
  unsigned dests, dests_max;
  unsigned destlen, destlen_max;
  unsigned long haddrs, haddrs_max;
  unsigned long bids;
};

struct store_hooks_t {
  // user/: the record of a callsign; 0 (info cleared) when unknown. Null: unknown.
  int (*user_info)(const char* call, store_user_info* info);
  // user/login: the current task is exempt from password prompts. Null: 0.
  int (*pw_exempt)();
  // forward/routing: this mailbox's R: line for the current mail, with its
  // newline, into buffer (size bytes). Null: no R: line.
  void (*rline)(char* buffer, std::size_t size);
  // forward/hadr: the expanded hierarchical form of a mailbox address, or
  // the address itself. Null: the address itself.
  const char* (*expand_address)(const char* address);
  // forward/bid: the BID database (see forward/bid.h). Null: BIDs unknown,
  // nothing stored.
  const char* (*bidlookup)(char* bid);
  int (*bidrein)(char* bid, const char* file);
  const char* (*bidnewfilename)(char* bid, const char* file);
  const char* (*newbid)();       // null: no BID is made
  // forward/bid: flushes the BID database to the disk; 0 done. Null: 0.
  int (*bidflush)();
  // forward/crc16: CRC-16 form S of a file from offset to its end; 0 done,
  // 1 the file could not be read. Null: 1.
  int (*crcfile)(const char* name, long offset, uint16_t* crc);
  // forward: the figures of the limits overview. Null: all 0.
  void (*forward_limits)(forward_figures* figures);
};
extern store_hooks_t store_hooks;
