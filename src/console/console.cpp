// Start-up of the console desktop and what the wiring hands to the kernel
// (key poll, restore, task windows, suspend and resume) and to the terminal
// layer (the window device); the keyboard in the idle poll.
#include "console/console.h"
#include <poll.h>
#include <unistd.h>
#include <cstring>
#include "console/console_int.h"
#include "kernel/clock.h"
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/window_device.h"

namespace {

constexpr int monitor_bytes_per_row = 50, text_bytes_per_row = 100;

int keyboard_fd = -1;

void keyboard_ready(int fd, short revents, void*) {
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // the terminal is gone: go on without a screen
    poll_remove(fd);
    keyboard_fd = -1;
    screen_on = false;
    display_off = true;
    trace(trace_log, "keyboard", "terminal lost");
    return;
  }
  int k;
  while ((k = terminal_read_key()) > 0) console_key(k);
}

}  // namespace

int console_keypoll() {
  console_socket_pump();
  return alt_k_pressed ? 1 : 0;
}

void console_restore() {
  console_socket_close();
  terminal_close();
}

namespace {

// The Desktop fills its area with the background colour; it shows no text.
void desktop_redraw(window_t* w, int full) {
  if (!full) return;
  for (int y = 0; y < screen_height; y++)
    for (int x = 0; x < screen_width; x++) put_cell(w, x, y, ' ', colour(c_desktop));
}

}  // namespace

window_t* console_window_open(tcb_t* t) {
  t_setfunc("wopen");
  // No waiting for open boxes here (the task is still being created): the
  // window opens below them.
  window_layout layout = std::strcmp(t->name, "Desktop") == 0   ? wl_desktop
                         : std::strcmp(t->name, "Monitor") == 0 ? wl_monitor
                         : std::strcmp(t->name, "Console") == 0 ? wl_console
                                                                : wl_session;
  int bytes = (layout == wl_monitor ? monitor_bytes_per_row : text_bytes_per_row) * screen_height;
  if (layout == wl_desktop) bytes = 0;
  window_t* w = window_create(t->id, t->name, layout_rect(layout), layout != wl_desktop, bytes,
                              "edst", "wopen");
  if (!w) return nullptr;
  w->layout = layout;
  if (layout == wl_desktop) w->refresh = desktop_redraw;
  window_show(w);
  if (t->flags & tf_front) switch_to_window(w->number);
  return w;
}

void console_window_close(tcb_t* t) {
  if (!t->window) return;
  window_destroy(t->window);
  full_redraw_requests++;
}

void console_suspend() {
  if (display_off) return;
  if (keyboard_fd >= 0) poll_remove(keyboard_fd);
  terminal_suspend();
}

void console_resume() {
  if (display_off) return;
  terminal_resume();
  console_keyboard_watch();
}

namespace {

void device_put(window_t* w, int c) {
  window_putc(w, c);
  if (w->conn) conn_putc(w->conn, c);
}

int device_edit_line(window_t* w, char* buffer, int max) {
  line_input(w, buffer, max, false);
  int n = static_cast<int>(std::strlen(buffer));
  if (w->conn) conn_line_done(w->conn, n);
  return n;
}

void device_flush(window_t* w) {
  if (!w->changed) return;
  w->changed = 0;
  w->refresh(w, 0);
}

bool device_watch(window_t* w, uint32_t port_mask) { return w->conn && conn_watch(w->conn, port_mask); }

}  // namespace

const window_device console_device = {device_put,   device_edit_line,    device_flush,
                                      device_watch, conns_watched_ports, conns_watch_entry};

void console_keyboard_watch() {
  if (keyboard_fd >= 0) poll_add(keyboard_fd, POLLIN, keyboard_ready, nullptr);
}

void console_start(std::FILE* out, std::FILE* in) {
  history_clear();
  if (out && in && terminal_open(out, in)) {
    keyboard_fd = fileno(in);
    console_keyboard_watch();
  } else {
    display_off = true;
    screen_setup(80, 25);
  }
  last_key_time = wallclock();
}

void console_init() {
  bool screen = !display_off && isatty(1) && isatty(0);
  console_start(screen ? stdout : nullptr, screen ? stdin : nullptr);
}
