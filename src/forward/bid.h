// The BID database: bids2.vrn (34-byte records in arrival order) and
// bidh2.vrn (65536 chain heads), both opened and closed in every operation;
// BID generation, the incoming-BID slots of the sessions, the rebuild and
// the BIDLIST command.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t bid_length = 12;        // characters of a BID
constexpr std::size_t bid_file_length = 16;   // characters of the file field
constexpr int rxbid_slots = 5;

uint16_t bidhash(const char* text);          // CRC-16, polynomial 0xA097, over the upper-case text
void bidinit();
// The stored file field of the BID (valid until the next BID operation), or
// null when the BID is unknown. Upper-cases the BID in place.
const char* bidlookup(char* bid);
const char* bidnewfilename(char* bid, const char* newfile);
// Stores a BID with its file field; 0 when it could not be written.
int bidrein(char* bid, const char* file);
int bidflush();                               // both files to the disk; 0 done
const char* newbid();                         // a fresh BID, not yet stored
unsigned long bidcount();
void bidtmpput(const char* bid, int slot);
void bidtmpclear(int slot);
int bidtmpbusy(const char* bid);
void reorgbid();
// The duplicate removal's new empty database: restore 0 sets the database
// aside (bids2.reo, bidh2.reo) and opens a new one, restore 1 puts the old
// one back in place of the new.
void bid_setaside(int restore);
// 1 once when a rebuild was asked for while a purge held "purgereorg".
int bid_reorg_wanted();
// The BIDLIST command for the current session: the option letters are in
// session.options already, argument holds the text (upper-cased here).
void bidlist(char* argument);
extern bool reorg_wanted;                     // a rebuild was asked for during a purge
