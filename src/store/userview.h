// The message store's view of user records: the few fields of the 512-byte
// user record (its layout is owned by user/userdb.h) that reading, listing
// and erase need, read from the session's own record bytes or from another
// user's record fetched through a hook of the user layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include "kernel/session.h"
#include "util/params.h"

// Offsets in the user record (on disk, integers little-endian):
//   OFFSET SIZE FIELD
//   22     25   mybbs      home mailbox, NUL-terminated
//   112    80   reject     reject selection, words separated by blanks
//   217    1    nopurge    1: the user switched purge off for his mailbox
//   219    4    lastlogin
//   223    4    newmark    news time
//   227    4    lastquit
//   247    1    mybbsok    1: set by the user, 0: learned
//   248    32   options    8 option sets, bit n = letter 'A' + n
//   316    1    readlock
//   375    1    dirformat
namespace userfield {
constexpr std::size_t mybbs = 22, mybbs_size = 25;
constexpr std::size_t reject = 112, reject_size = 80;
constexpr std::size_t nopurge = 217;
constexpr std::size_t lastlogin = 219, newmark = 223, lastquit = 227;
constexpr std::size_t mybbsok = 247, options = 248;
constexpr std::size_t readlock = 316, dirformat = 375;
}  // namespace userfield

struct user_view {
  char mybbs[userfield::mybbs_size + 1];
  char reject[userfield::reject_size + 1];
  std::time_t lastlogin, newmark, lastquit;
  int mybbsok;
  int nopurge;
  uint32_t options[listopt_count];
  int readlock;
  int dirformat;
};

// The fields of a 512-byte record; every byte is checked (texts end at the
// field's end at the latest).
void read_user_view(const unsigned char* record, user_view& v);
// The session's own user.
user_view own_user_view();
// Another user's record: 1 when the user exists. Without the hook
// (store_hooks.load_user null) nobody is known.
int load_user_view(const char* call, user_view& v);
