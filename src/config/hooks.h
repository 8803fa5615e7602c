// Hooks through which the configuration reaches the layers above it. The
// start-up wiring (wiring.cpp) fills them; a null hook gives the neutral value
// noted beside it. The start routines of the cron jobs are entered in cron's
// job table (cron_setjob) by the same wiring.
#pragma once

struct session_t;

struct config_hooks_t {
  // forward/hadr: refreshes the mailbox's own entry in the address database
  // from its own routing line (after init.vrn was written). Null: nothing.
  void (*hadr_refresh_own)();
  // user: the language code that the session's user has chosen (the texts'
  // language; "" when the session has no user record yet). Null: "", the
  // default language.
  const char* (*user_language)(session_t* s);
};
extern config_hooks_t config_hooks;
