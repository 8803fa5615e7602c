// The Console task: empties the console ring into its own window one
// character at a time, reloads the watchdog countdown (and sends the service
// manager's keep-alive and status), shows the clock on the
// window's top edge and, once the stop flag is set, ends the other tasks.
#include <cstring>
#include <ctime>
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/service.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"

namespace {

constexpr unsigned busy_wait_ms = 22;    // something was printed in the last two passes
constexpr unsigned idle_wait_ms = 251;

// Registers the task as the ring's reader for as long as it runs.
struct ring_reader_registration {
  ring_reader_registration() { console_ring_reader(current_id); }
  ~ring_reader_registration() { console_ring_reader(-1); }
};

// Shows the clock on the Console window when its text changed.
void show_clock(char (&shown)[time_text_size]) {
  if (!kernel_hooks.clock_text) return;
  char text[time_text_size];
  kernel_hooks.clock_text(text);
  if (std::strcmp(text, shown) == 0) return;
  std::memcpy(shown, text, sizeof text);
  if (kernel_hooks.show_clock && current_tcb->window) kernel_hooks.show_clock(current_tcb->window, text);
}

}  // namespace

void console_task(char*) {
  ring_reader_registration reader;
  char shown[time_text_size] = "";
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
