// The user database: the 512-byte user record user_t, users.vrn (the
// records) and userh2.vrn (65536 chain heads), find and create, the cache of
// 8 records, save, the rebuild (reorguser), the short user list and the
// detailed one (usersearch, user/userlist.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include "kernel/session.h"

// user_t, 512 bytes on disk, integers little-endian (the host is too: the
// struct is read and written as it stands). Strings are NUL-terminated in
// their field; widths include the terminator.
//   OFFSET SIZE FIELD        OFFSET SIZE FIELD
//   0      7    call         283    4    mybbstime
//   7      15   name         287    9    ttypw
//   22     25   mybbs        296    4    loadtime
//   47     21   prompt       300    4    quotabytes
//   68     4    speech       304    2    status
//   72     40   password     306    10   via
//   112    80   reject       316    1    readlock
//   192    21   command      317    1    pwline
//   213    2    helplevel    318    1    echo
//   215    2    lines        319    2    fdelay
//   217    1    nopurge      321    2    fhold
//   218    1    nameset      323    1    rlimit
//   219    4    lastlogin    324    40   ufwd
//   223    4    newmark      364    1    loginpwtype
//   227    4    lastquit     365    1    sfpwtype
//   231    4    mailsfrom    366    7    newcall
//   235    4    mailsto      373    2    paclen
//   239    4    readcount    375    1    dirformat
//   243    4    logins       376    1    binmode
//   247    1    mybbsok      377    123  reserved
//   248    32   options[8]   500    4    recno
//   280    2    lf           504    4    next
//   282    1    reserved     508    2    old recno, 510 2 old next
#pragma pack(push, 1)
struct user_t {
  char call[7];
  char name[15];
  char mybbs[25];
  char prompt[21];
  char speech[4];
  char password[40];     // secret: never shown or logged
  char reject[80];
  char command[21];
  uint16_t helplevel;
  uint16_t lines;
  uint8_t nopurge;
  uint8_t nameset;
  uint32_t lastlogin;
  uint32_t newmark;
  uint32_t lastquit;
  uint32_t mailsfrom;
  uint32_t mailsto;
  uint32_t readcount;
  uint32_t logins;
  uint8_t mybbsok;
  uint32_t options[8];   // DIR boards, DIR users, LIST boards, LIST users, READ bulletins,
                         // READ personal, CHECK, PS; bit n = letter 'A' + n
  uint16_t lf;
  uint8_t reserved1;
  uint32_t mybbstime;
  char ttypw[9];         // secret: never shown or logged
  uint32_t loadtime;
  uint32_t quotabytes;
  uint16_t status;
  char via[10];
  uint8_t readlock;
  uint8_t pwline;
  uint8_t echo;
  uint16_t fdelay;
  uint16_t fhold;
  uint8_t rlimit;
  char ufwd[40];
  uint8_t loginpwtype;
  uint8_t sfpwtype;
  char newcall[7];
  uint16_t paclen;
  uint8_t dirformat;
  uint8_t binmode;
  uint8_t reserved2[123];
  uint32_t recno;
  uint32_t next;
  uint16_t old_recno;
  uint16_t old_next;
};
#pragma pack(pop)
static_assert(sizeof(user_t) == 512);
static_assert(offsetof(user_t, helplevel) == 213 && offsetof(user_t, lastlogin) == 219);
static_assert(offsetof(user_t, options) == 248 && offsetof(user_t, mybbstime) == 283);
static_assert(offsetof(user_t, status) == 304 && offsetof(user_t, ufwd) == 324);
static_assert(offsetof(user_t, paclen) == 373 && offsetof(user_t, recno) == 500);
static_assert(sizeof(user_t) == user_record_size);

constexpr const char* users_file = "users.vrn";

// the user record of a session (it lies inside the session record)
inline user_t* session_user(session_t* s) { return reinterpret_cast<user_t*>(s->user_storage); }

void userinit();
int loaduser(const char* call, user_t* record, int create);
// Ends every text field of a record read from users.vrn inside its width;
// every reader of the file calls it before the record is used.
void user_terminate(user_t& record);
void saveuser(user_t* record);
void userdefaults(const char* call, user_t* record);
int newuser(user_t* record, int userfile, int hashfile);
uint32_t udrin(const char* call, int userfile, int hashfile);
void reorguser(int purge);
void knownusers(const char* pattern, int localonly);
// The detailed user list of USERS and FINGER: the selector words C= N= @= V=
// S= L= of the argument (upper-cased and changed in place) and the option
// letters already read into session.options.
void usersearch(char* argument);
void usercache_clear();

// constant-time comparison of a typed secret with a stored one
bool secret_equal(const char* typed, const char* stored);

