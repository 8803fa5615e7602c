// The session record: the context of a user, forward partner or job acting as
// a user. One per task started with task flag 1; it lives in the same block as
// the task control block. Each subsystem owns the fields of its section; the
// user record of the session lies inside it (user_storage, see user/userdb.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr std::size_t call_size = 10;      // callsign with SSID, "DL1ABC-15" + NUL
constexpr std::size_t user_record_size = 512;

struct session_t {
  // identity and rights (intake, login)
  char call[call_size];          // callsign of the user (empty: none)
  char via[40];                  // way in: "Console", "Import", "TCP/IP", digipeater path ...
  char peer[64];                 // peer address of a TCP/IP session
  char mycall[call_size];        // the own callsign the user connected to
  int sysop;                     // sysop rights
  int loginpw;                   // a login password was proved
  int loggedin;                  // the login checks have passed
  std::time_t logintime;
  int job;                       // what the session is doing (job numbers of the task list)
  // terminal (paging, stop and quit requests, byte counters)
  int pagelines;
  int stop;
  int quit;
  int nopage;
  unsigned long rxbytes;
  unsigned long txbytes;
  // current board and mail
  char curboard[64];
  int sendmode;
  // language
  int language;
  // conversation messages waiting for the session (owned by user/conversation)
  void* convqueue;
  // the user record (user_t, 512 bytes)
  alignas(8) unsigned char user_storage[user_record_size];
};
