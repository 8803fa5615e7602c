// The Console task: empties the console ring into its own window one
// character at a time, reloads the watchdog countdown (and sends the service
// manager's keep-alive and status), shows the clock on the
// window's top edge and, once the stop flag is set, ends the other tasks.
#include <ctime>
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/service.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "util/time.h"

namespace {

constexpr unsigned busy_wait_ms = 22;    // something was printed in the last two passes
constexpr unsigned idle_wait_ms = 251;

// Registers the task as the ring's reader for as long as it runs.
struct ring_reader_registration {
  ring_reader_registration() { console_ring_reader(current_id); }
  ~ring_reader_registration() { console_ring_reader(-1); }
};

void show_clock(std::time_t& shown) {
  std::time_t now = nowutc();
  if (now <= shown) return;
  shown = now;
  if (!kernel_hooks.show_clock || !current_tcb->window) return;
  char text[time_text_size];
  formattime(now, style_hh_mm_ss, text);
  kernel_hooks.show_clock(current_tcb->window, text);
}

}  // namespace

void console_task(char*) {
  ring_reader_registration reader;
  std::time_t shown = 0;
  int quiet_passes = 2;
  while (!stop_flag) {
    int c = console_ring_get();
    if (c >= 0) {
      kputf("%c", c);
      quiet_passes = 0;
      continue;
    }
    // a writer that finds the ring full ends this wait early
    t_delay_input(quiet_passes < 2 ? busy_wait_ms : idle_wait_ms);
    if (quiet_passes < 2) quiet_passes++;
    watchdog_countdown = watchdog_normal;
    service_alive();
    show_clock(shown);
  }
  for (int id = task_slots - 1; id >= 1; id--) killtask(id, 0);
}
