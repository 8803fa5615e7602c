// Test support: a body run as a kernel task under the real main loop.
#include "support/run_tasks.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/task.h"

namespace {
// Carries the closure to body_task, since t_start gets a plain function.
std::function<void()> pending_body;
void body_task(char*) {
  auto body = std::move(pending_body);
  body();
}
}  // namespace

void run_as_task(std::function<void()> body, unsigned flags) {
  static bool tables_cleared = false;
  if (!tables_cleared) {
    clear_block_table();
    clear_file_tables();
    tables_cleared = true;
  }
  // An earlier run may have left these set, so they are reset before main_loop().
  stop_flag = false;
  shutdown_request = restart_request = false;
  pending_body = std::move(body);
  t_start(flags, 0, body_task, "test");
  main_loop();
}

bool wait_in_task(const std::function<bool()>& pred, int ms) {
  // pred is tested before the time, so ms = 0 still tests once; ms = 50 gives up at 60.
  for (int waited = 0; !pred(); waited += 20) {
    if (waited >= ms) return false;
    t_delay(20);
  }
  return true;
}
