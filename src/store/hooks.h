// Hooks through which the message store reaches the layers above it: the user
// database and login (user/), the BID database, routing lines, addresses,
// CRC-16 and the forward tables (forward/); and the parts of the store that
// are not built yet. The start-up wiring (wiring.cpp) fills them; a null hook
// gives the neutral value noted beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include "kernel/params.h"

// What the store needs to know of a user record (user/userdb.h owns the
// record); texts are NUL-terminated.
struct user_view {
  char name[16];                 // the user's name, "" none
  char mybbs[26];                // home mailbox (MYBBS), "" none
  int mybbsok;                   // 1: set by the user, 0: learned
  char reject[81];               // reject selection, words separated by blanks
  std::time_t lastlogin, newmark, lastquit;   // newmark: the news time
  int nopurge;                   // 1: the user switched purge off for his mailbox
  uint32_t options[listopt_count];   // option sets, bit n = letter 'A' + n
  int readlock;
  int dirformat;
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
  // user/: the fields of call's user record, or with call null of the
  // session's own record; 0 (view cleared) when unknown or without a
  // session. Null: nobody is known.
  int (*user_fields)(const char* call, user_view* view);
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
  // user/: counts a mail read by the user in the user record. Null: only the
  // session's counter counts.
  void (*count_read)(const char* call);
  // user/: the user list of DIR USERS A and L (knownusers: pattern, local
  // only). Null: "Not available yet.".
  void (*list_known_users)(const char* pattern, int localonly);
  // forward/white pages: the erase message for a forwarded bulletin erased
  // here (letter, the erased mail's BID and @-address). Null: none is sent.
  void (*erase_message)(char letter, const char* bid, const char* at);
  // store/transfer: mbtransfer(SEND arguments) -> 1 copied, 0 failed, 255
  // nothing to do. Null: TRANSFER and CP answer "Not available yet.".
  int (*mail_transfer)(const char* arguments);
  // Steps of the reorganisation done by the layers above. user/: the user
  // list rebuild (reorguser; purge 1 also drops idle users). forward/bid:
  // the BID rebuild (reorgbid); the BID database set aside for the
  // duplicate removal (bid_setaside 0: the files take the names .reo and a
  // new empty database is opened; 1: the new files are deleted and the .reo
  // files take their names back); a BID rebuild asked for while a purge
  // ran (bid_reorg_wanted, cleared by the call). forward/hadr: the rebuild
  // of the address database (reorghadr). Null: the step does nothing.
  void (*reorguser)(int purge);
  void (*reorgbid)();
  void (*bid_setaside)(int restore);
  int (*bid_reorg_wanted)();
  void (*reorghadr)();
  // forward: the listings of DIR PATH ('P'), DIR DESTINATIONS ('D') and DIR
  // OUTSTANDING ('O') with the rest of the command line. Null: "Not
  // available yet.".
  void (*forward_listing)(char kind, const char* argument);
};
extern store_hooks_t store_hooks;

// What intake and storing need from forward/ and user/.
struct intake_hooks_t {
  // forward/bid: the incoming-BID slots of all sessions (bidtmpbusy,
  // bidtmpput, bidtmpclear). Null: no slot busy, nothing kept.
  int (*bidtmpbusy)(const char* bid);
  void (*bidtmpput)(const char* bid, int slot);
  void (*bidtmpclear)(int slot);
  // forward/routing: weiterleiten(mybbsmode, to) on the session's mail:
  // 0 no route, 1 forward (fwdlist filled, at may change), 2 local. Null: 2.
  int (*weiterleiten)(int mybbsmode, const char* to);
  // forward/queues: add_fwdfile(fromcall, delay in minutes) queues the
  // current mail for the partners of its fwdlist; add_hold records a hold
  // reason. Null: nothing queued, nothing recorded.
  void (*add_fwdfile)(const char* fromcall, int delay);
  void (*add_hold)(const char* reason);
  // forward/protocol: the partner of this session wants a further "OK"
  // after the title line (partner option E); it may send binary parts; a
  // protocol message to it ("disk is full"). Null: 0, 0, nothing.
  int (*fwd_ok_after_title)();
  // the session runs the FBB protocol, whose answers are its own: intake
  // sends no "OK" and no refusal. Null: 0.
  int (*fwd_fbb)();
  int (*fwd_binary)();
  void (*fwd_message)(const char* text);
  // forward/hadr: update_hadr(R: line, hops, origin) for every R: line of a
  // received mail; hadrtime(call) != 0 when call is a known mailbox.
  // Null: nothing learned, no mailbox known.
  void (*update_hadr)(const char* rline, int hops, int origin);
  std::time_t (*hadrtime)(const char* call);
  // forward/white pages: scan_wp after a mail was stored; remerase for a
  // received "E" message (area, erase BID, sender, BID to erase, and the
  // partner it came from, who does not get it back). Null: nothing.
  void (*scan_wp)();
  void (*remerase)(const char* area, const char* erasebid, const char* from,
                   const char* bulletinbid, const char* exclude);
  // user/: the last of a chain of new callsigns (get_newcall: 1 and result,
  // 7 bytes); the home mailbox of call from an "M" message or, learned
  // only, from a routing line; the name of a sender; the mail counters;
  // the sender's forward delay in seconds; the quota check (prints its
  // texts, 1 used up); a generated mail (genmail); the start of a user's
  // store-and-forward and of the TELL and PING responders. Null: nothing,
  // no new callsign, no delay, quota not used up.
  int (*get_newcall)(const char* call, char* result);
  void (*home_mailbox)(const char* call, const char* address, std::time_t time, const char* bid,
                       int learned);
  void (*set_name)(const char* call, const char* name);
  void (*inc_mailsto)(const char* call);
  void (*inc_mailsfrom)(const char* call);
  long (*get_fdelay)(const char* call);
  int (*quotacheck)();
  void (*genmail)(const char* header, const char* text);
  void (*user_forward)(const char* call);
  void (*tellresp)();
  void (*pingresp)();
};
extern intake_hooks_t intake_hooks;
