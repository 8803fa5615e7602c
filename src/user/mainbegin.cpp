// mbmainbegin: the start of the mailbox services, run once by the console
// task "Sysop" before its first login. The steps of subsystems this library
// does not link are registered in user_hooks by their own layers.
#include <string>
#include "config/cron.h"
#include "config/parameters.h"
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/mainloop.h"
#include "kernel/service.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "user/cmdmode.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/files.h"

void mbmainbegin() {
  t_setfunc("mbmainbegin");
  trace(trace_log, "mbmainbegin", "V1.03 Linux mem %skB hd %ldMB", free_memory_text().c_str(),
        diskfree(".", 0) / 1024);
  if (user_hooks.hadr_load) user_hooks.hadr_load();
  userinit();
  parload();
  bidinit();
  if (user_hooks.fwd_config) user_hooks.fwd_config();
  crond();
  if (user_hooks.board_load) user_hooks.board_load();
  if (user_hooks.runutil_load) user_hooks.runutil_load();
  // The link daemon registers the mailbox's callsigns when it first runs:
  // it starts once the parameters are read and the store is checked, so
  // that nobody logs in to a store in repair.
  t_start(0, 0, logind, "logind");
  start_time = wallclock();
  service_ready();   // the ways in are open and the link daemon takes calls
}
