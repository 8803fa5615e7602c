// The session record: the context of a user, forward partner or job acting as
// a user. One per task started with task flag 1; it lives in the same block as
// the task control block. Each subsystem owns the fields of its section; the
// user record of the session lies inside it (user_storage, see user/userdb.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  // BIDs this task is receiving right now (forward/bid.h)
  char rxbid[5][13];
  // language (config/messages): index of the user's language in the language
  // table and the table generation it was found at; ms looks it up again when
  // the generation differs (decrement languagegen to force that)
  int language;
  unsigned languagegen;
  // conversation messages waiting for the session (owned by user/conversation)
  void* convqueue;
  // the user record (user_t, 512 bytes)
  alignas(8) unsigned char user_storage[user_record_size];
  // shared file access (kernel/files)
  int filebusy;                  // the last open failed on a semaphore conflict
  // terminal devices (link/terminal): HTML output, link frame fill and the
  // redirection of input or output to a file (kind 5)
  int htmlmode;                  // 2: an HTTP session, output is HTML-escaped
  int framecount;                // characters written into the current link frame
  std::FILE* infile;             // input redirection, opened through kernel/files
  std::FILE* outfile;            // output redirection
  int savedin, savedout;         // input and output kind to restore at its end
  // mail numbers of the current command (util/strings parserange): first and
  // last number, and whether a range (or a search text) was given
  struct {
    unsigned first, last;
    int given;
  } range;
};
