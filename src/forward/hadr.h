// The hierarchical address database: hadr4.vrn (1024-byte records, record 0
// empty) and hadrhash.vrn (65536 chain heads), both opened and closed in
// every operation. Learning from R: lines, expansion of mailbox callsigns to
// their hierarchical addresses, the white-pages update, the conversion from
// hadr2.vrn, the rebuild, and the commands PATH and FIND.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr std::size_t hadr_record_size = 1024;
constexpr std::size_t hadr_old_record_size = 256;
constexpr std::size_t hadr_hash_size = 131072;
constexpr int hadr_slots = 20;
constexpr int hadr_old_slots = 5;
constexpr unsigned long hadr_records_max = 65535;
constexpr int hadr_walk_max = 500;        // records walked by a lookup
constexpr int hadr_rebuild_walk_max = 200;
constexpr int hadr_count_max = 50;        // a larger neighbour count halves all counts
constexpr long hadr_delay_offset = 7200;
constexpr long hadr_slot_stale = 2529000;         // seconds a neighbour slot stays preferred
constexpr long hadr_header_keep = 15552000;       // 180 days
constexpr long hadr_wp_keep = 62208000;           // 720 days

// hadr4.vrn record; integers little-endian, times unsigned seconds since 1970,
// texts NUL-terminated (the reader terminates every one).
//   OFFSET SIZE  FIELD
//   0      4     bulletins        originated there and stored here
//   4      4     usermails
//   8      20x4  nbdelay          per neighbour slot: transit time + 7200 s
//   88     20x4  nbupdate         time of the last update through the slot
//   168    4     headerdate       time of the newest R: line taken
//   172    4     wptime           time of the newest white-pages B line taken
//   176    4     wpchanged
//   180    4     bversion
//   184    96    reserved
//   280    20x2  nbcount
//   320    20x2  nbhops
//   360    2     next             hash chain, 0 ends it
//   362    50    reserved
//   412    40    haddr            byte 451 always 0
//   452    20x7  nbcall           empty: a free slot
//   592    61    rheader
//   653    13    lastbid
//   666    9     lastboard
//   675    7     lastuser
//   682    21    bversiontext
//   703    7     wpsysop
//   710    11    hwproto
//   721    50    hwaddr
//   771    253   reserved
struct hadr_t {
  int32_t bulletins;
  int32_t usermails;
  int32_t nbdelay[hadr_slots];
  uint32_t nbupdate[hadr_slots];
  uint32_t headerdate;
  uint32_t wptime;
  uint32_t wpchanged;
  int32_t bversion;
  char reserved1[96];
  int16_t nbcount[hadr_slots];
  int16_t nbhops[hadr_slots];
  uint16_t next;
  char reserved2[50];
  char haddr[40];
  char nbcall[hadr_slots][7];
  char rheader[61];
  char lastbid[13];
  char lastboard[9];
  char lastuser[7];
  char bversiontext[21];
  char wpsysop[7];
  char hwproto[11];
  char hwaddr[50];
  char reserved3[253];
};
static_assert(sizeof(hadr_t) == hadr_record_size);
static_assert(offsetof(hadr_t, nbdelay) == 8 && offsetof(hadr_t, nbupdate) == 88);
static_assert(offsetof(hadr_t, headerdate) == 168 && offsetof(hadr_t, bversion) == 180);
static_assert(offsetof(hadr_t, nbcount) == 280 && offsetof(hadr_t, nbhops) == 320);
static_assert(offsetof(hadr_t, next) == 360 && offsetof(hadr_t, haddr) == 412);
static_assert(offsetof(hadr_t, nbcall) == 452 && offsetof(hadr_t, rheader) == 592);
static_assert(offsetof(hadr_t, lastbid) == 653 && offsetof(hadr_t, lastboard) == 666);
static_assert(offsetof(hadr_t, lastuser) == 675 && offsetof(hadr_t, bversiontext) == 682);
static_assert(offsetof(hadr_t, wpsysop) == 703 && offsetof(hadr_t, hwproto) == 710);
static_assert(offsetof(hadr_t, hwaddr) == 721 && offsetof(hadr_t, reserved3) == 771);

// A white-pages "B" line as the white pages hand it over.
struct hadr_wp {
  char haddr[40];
  long version;
  char versiontext[21];
  char sysop[7];
  char proto[11];
  char addr[50];
  std::time_t time;
  int hops;
};

// Start-up: the files may be created and sized again at their next open;
// hadr2.vrn is converted when it is newer.
void hadr_load();
void convert_hadr();
// Record number of the address's record (0: none, or not created); the
// record into rec.
unsigned find_hadr(const char* address, hadr_t& rec, int create);
// Writes record n back; 1 done.
int put_hadr(unsigned n, const hadr_t& rec);
// Learns from one R: line of a received mail (hops: its position, -1 for the
// own line; origin: the mail's last R: line). 1 when the files could be opened.
int update_hadr(const char* rline, int hops, int origin);
// The hierarchical address of a mailbox callsign, in place (40 bytes).
void expand_hadr(char* address, int level);
std::time_t hadrtime(const char* call);
int wpupdate_hadr(const hadr_wp& b);
void reorghadr();
// Records in hadr4.vrn, record 0 included (the limits display).
unsigned long hadrcount();

// PATH (mode 1), FIND (mode 2) and the route shown after MYBBS (mode 0); the
// command's option letters are in session.options already.
void showpath(const char* argument, int mode);
void show_hadr(const char* address);
void browse_hadr(const char* filter);
void edit_hadr(const char* argument);

// Reports the steps of a record write and of the rebuild (tests stop a
// process at each one).
enum class hadr_step { hash_written, record_written, rebuilt, renamed_data, renamed_hash };
extern void (*hadr_probe)(hadr_step step);
