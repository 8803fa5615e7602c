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

// What a session is doing (session.job), as the task list names it.
enum session_job : int {
  job_idle = 0,
  job_fwdlink = 1,           // forward session: connecting and exchanging SIDs
  job_fwdsend = 2,           // ASCII forwarding: the sending turn
  job_fwdsend_mail = 3,      //   sending one mail
  job_fwdrecv = 4,           // ASCII forwarding: the receiving turn
  job_fwdrecv_mail = 5,      //   receiving one mail
  job_fbb_txproposal = 6,    // FBB forwarding, by the state of its machine
  job_fbb_txmails = 7,
  job_fbb_waiting = 8,
  job_fbb_rxproposal = 9,
  job_fbb_rxmails = 10,
  job_fbb_finished = 11,
  job_fbb_error = 12,
  job_send = 13,
  job_read = 14,
  job_cmd = 15,
  job_search = 16,
  job_tell = 19,             // a remote TELL request
  job_convers = 23,          // conversation
};

// The mail header record (store/header.h): the session's current mail, filled
// from a SEND line, a stored header line or an index record. Texts are upper
// case without trailing blanks, NUL-terminated.
constexpr std::size_t mail_flag_count = 16;     // type hold prop rep cont erase + 10 spare
constexpr std::size_t fwdlist_max = 168;
constexpr std::size_t subject_max = 80;
constexpr std::size_t mailpath_size = 64;       // board directory + "/" + name, and list.vrn
struct mailheader_t {
  char to[9];                    // addressee as written by the sender
  char toboard[9];               // the name the mail is filed under
  char from[7];
  char fwdfrom[7];               // the partner it came from by forwarding
  char at[40];                   // @-address
  char bid[13];                  // BID or MID
  char fwdlist[fwdlist_max + 1]; // forward partners, separated by blanks
  char subject[subject_max + 1];
  char flags[mail_flag_count + 1];   // the 16 flag characters (store/header.h: fl_type ...)
  char erasemark;                // erase letter of an erased mail, 0 otherwise
  int readbyaddressee;
  int ltrequest;                 // requested lifetime; from an index record the remaining one
  int lines;
  long binoffset;                // byte offset of the binary part, 0 none
  long size;                     // bytes of text
};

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
  int job;                       // what the session is doing (session_job)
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
  // current board (store/boards lookupboard) and current mail (store/header,
  // store/index): the leaf name or callsign written into index records, the
  // full name, the directory, whether it is a user mailbox, the lifetimes a
  // new mail gets; the mail header record and the paths derived from them
  char board[9];
  char boardfull[18];
  char boarddir[mailpath_size];
  int personal;                  // the destination is a user mailbox
  int lifetime;                  // days a new mail is kept (999: for ever)
  int minlifetime;
  mailheader_t mail;
  char dirmask[mailpath_size];   // boarddir + "/*.*"
  char mailname[8];              // file name of the current mail, 7 characters
  char mailpath[mailpath_size];  // boarddir + "/" + mailname, lower case
  char listpath[mailpath_size];  // boarddir + "/list.vrn"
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
  // login and command interpreter (user/login, user/cmdmode)
  unsigned long sentcount;       // mails read by the user or sent by forwarding
  unsigned long storecount;      // mails stored in this session
  std::time_t newsince;          // mails from this time on count as new in listings
  int pwoffset;                  // -1 after the login
  uint32_t options;              // effective option letters of the command, bit n = 'A' + n
  uint32_t addopt, remopt;       // option letters given to be added / removed
  int optkind;                   // the user's option set of the command (listopt_index)
  int idlecount;                 // empty, unknown or refused lines in a row
  int nextcount;                 // NEXT counter
  int authfail;                  // failed sysop challenges of the task (user/password)
  // user settings (user/settings)
  int pwset;                     // the user gave himself his password in this session:
                                 // ALTER PW may append further pieces
  // reading, listing and erase (store/reading, store/listing, store/erase):
  // the number and board of the mail last read (NEXT, REPLY, ERASE without
  // a number)
  unsigned lastnum;              // 0: no mail read yet
  char lastboard[18];            // full board name or callsign
  // file server (fileserver/fileserver): the current directory, ending with
  // '/', or "off"; non-zero while the session is in file-server mode
  char fspath[101];
  int fsmode;
};
