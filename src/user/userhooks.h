// Hooks through which the login, the command interpreter and the user
// settings reach code they cannot link: the periphery above them (logbook,
// run utilities), the forward layer and the address database, the board tree
// of the store and the language texts. The start-up wiring (wiring.cpp) fills
// them; tests may leave some out. A null hook means that part is not present:
// the start-up skips its step, a command answers "Not available yet.".
#pragma once

struct wpentry;

// The ways a command sends or receives a file (fileserver/transfer).
enum class file_way { text, autobin, yapp };

struct user_hooks_t {
  // start-up steps of mbmainbegin, in their order
  void (*hadr_load)();            // hierarchical address database
  void (*fwd_config)();           // forward configuration
  void (*board_load)();           // board tree, board-name conversion, store check
  void (*runutil_load)();         // run utilities
  // forward partners and the receiving forward protocol
  int (*fwd_ispartner)(const char* call);   // 1: a configured forward partner
  void (*fwd_session)();          // forward protocol of the current session (sendmode != 0)
  int (*fwd_start)(const char* call);   // starts an outgoing forward session; task id or -1
  void (*fwdstat)(const char* text);    // STATUS FORWARD [text]
  // logbook (periphery)
  void (*logbuch)();              // the entry of the ending session
  void (*putlogauszug)(char* argument);     // the command LOG
  // words the command table does not know: 1 when taken
  int (*runutil)(char* line);     // run utilities
  void (*runutil_list)(char* argument);     // the command RUNUTILS
  void (*cfgflex)(char* argument);          // the sysop command CFGFLEX <node>
  int (*sysopcmd)(char* line);    // sysop commands (user/sysop)
  // white pages: set_mybbs hands every home mailbox it accepts that came with
  // a BID. Null: nothing announced.
  void (*put_mybbs_lines)(const wpentry& entry);
  // address database: completes a mailbox callsign to its hierarchical
  // address in place and shows the route to it (mode 0). Null: the address
  // stays as typed, no route.
  void (*expand_hadr)(char* address, int level);
  void (*showpath)(const char* address, int mode);
  // the file server (fileserver): one command, the prompt of its mode, the
  // session's path reset at login. Null: FS answers "Not available yet."
  void (*fileserver)(char* line);
  void (*fs_prompt)();
  void (*fs_reset)();
  // file transfers (fileserver/transfer): sends (receive 0) or receives the
  // file over the session's terminal; limit as for text sending (> 0 stop at
  // the line end after so many bytes, < 0 the last -limit bytes). 1 done.
  // Null: the commands that send or receive files answer "Not available yet."
  int (*transfer)(file_way way, int receive, const char* path, long limit);
};
extern user_hooks_t user_hooks;
