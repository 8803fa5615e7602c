// Seams through which the login and the command interpreter reach code they
// cannot link: the periphery above them (logbook, run utilities) and the
// subsystems whose start-up steps or session parts are registered by their
// own layer at start-up; also the sysop commands, which tests may leave out.
// A null hook means that part is not present: the start-up skips its step, a
// command answers "Not available yet.".
#pragma once

struct user_hooks_t {
  // start-up steps of mbmainbegin, in their order
  void (*hadr_load)();            // hierarchical address database
  void (*fwd_config)();           // forward configuration
  void (*board_load)();           // board tree, board-name conversion, store check
  void (*runutil_load)();         // run utilities
  // forward partners and the receiving forward protocol
  int (*fwd_ispartner)(const char* call);   // 1: a configured forward partner
  void (*fwd_session)();          // forward protocol of the current session (sendmode != 0)
  // logbook (periphery)
  void (*logbuch)();              // the entry of the ending session
  void (*putlogauszug)(char* argument);     // the command LOG
  // words the command table does not know: 1 when taken
  int (*runutil)(char* line);     // run utilities
  int (*sysopcmd)(char* line);    // sysop commands (user/sysop, filled by user_init)
};
extern user_hooks_t user_hooks;
