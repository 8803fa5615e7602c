// The key table of the desktop: window switching with F1..F10, Alt-K, and the
// Desktop commands (Shift-, Ctrl- and Alt-function keys, Alt-letters) that
// the Desktop task carries out: console login, zoom, next window, move and
// resize, close window, the terminal's own screen, window number, screen
// saver, shutdown. Other keys go to the key ring of the task on top.
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include "console/console_int.h"
#include "console/hooks.h"
#include "kernel/clock.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/strings.h"

bool alt_k_pressed = false;
int desktop_command = 0;
std::time_t last_key_time = 0;

namespace {

constexpr int login_call_max = 20;
constexpr int window_number_max = 11;
constexpr unsigned terminal_screen_ms = 30000, terminal_screen_step_ms = 100;

int move_task = -1;          // the Desktop task while it moves a window

// scan codes of Alt with the letters a..z and the digits 0..9
constexpr uint8_t alt_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr uint8_t alt_digit_scan[10] = {0x81, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80};

bool is_alt_key(int k) {
  if (k & 0xFF) return false;
  int scan = k >> 8;
  for (uint8_t s : alt_letter_scan)
    if (s == scan) return true;
  return scan >= 0x78 && scan <= 0x81;
}

bool is_modified_function_key(int k) {
  int scan = k >> 8;
  return !(k & 0xFF) && ((scan >= 0x54 && scan <= 0x71) || (scan >= 0x87 && scan <= 0x8C));
}

// The task of a console login (Ctrl-F3): flags 7, the callsign as its name.
void console_session_task(char* call) {
  if (console_hooks.login) console_hooks.login(call);
}

void console_login_command() {
  char call[login_call_max + 1] = "";
  char prompt[40];
  std::snprintf(prompt, sizeof prompt, "Call [%s]:", m.boxcall);
  if (inputwin("Login", prompt, call, login_call_max) == 27) return;
  if (!call[0]) std::snprintf(call, sizeof call, "%s", m.boxcall);
  upper_case(call);
  if (!call[0]) return;
  if (!console_hooks.login) {
    trace(trace_report, "desktop", "no console login");
    return;
  }
  t_start(tf_session | tf_window | tf_front, 0, console_session_task, call);
}

// The next window number after the one on top; window 1 when there is none.
void next_window() {
  int from = top_window ? top_window->number : 0;
  for (int n = from + 1; n < window_count; n++)
    if (window_table[n] && !window_table[n]->popup) {
      switch_to_window(n);
      return;
    }
  switch_to_window(1);
}

void move_and_resize() {
  window_t* w = top_window;
  if (!w || w->number == 0) return;
  int number = w->number, owner = w->owner;
  w->moving = true;
  move_task = current_id;
  full_redraw_requests++;
  for (;;) {
    int k = wait_key();
    // the window's task may have ended meanwhile
    if (window_table[number] != w || w->owner != owner) break;
    if (k == key::enter || k == key::esc) {
      w->moving = false;
      full_redraw_requests++;
      break;
    }
    window_move_key(w, k);
  }
  move_task = -1;
}

void close_window() {
  window_t* w = top_window;
  if (!w || w->owner == current_id) return;
  int owner = w->owner;
  if (questionbox("Close window?", 0) == 1 && window_table[w->number] == w) killtask(owner, 0);
}

// Alt-F5: the terminal's own screen until a key (at most 30 s).
void terminal_screen() {
  if (display_off) return;
  poll_remove(0);
  terminal_suspend();
  termios saved{};
  bool tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  for (unsigned waited = 0; waited < terminal_screen_ms; waited += terminal_screen_step_ms) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      char buf[64];
      if (read(0, buf, sizeof buf) < 0) { /* the key was lost: end anyway */ }
      break;
    }
    if (!t_delay(terminal_screen_step_ms)) break;
  }
  if (tty) tcsetattr(0, TCSANOW, &saved);
  terminal_resume();
  console_keyboard_watch();
}

void window_number_command() {
  char text[window_number_max + 1];
  std::snprintf(text, sizeof text, "%d", top_window ? top_window->number : 1);
  if (inputwin("Window", "new window:", text, window_number_max) == 27) return;
  int n = std::atoi(text);
  if (!n) return;
  if (n > 0 && n < window_count && window_table[n] && !window_table[n]->popup)
    switch_to_window(n);
  else
    switch_to_window(1);
}

void blank_screen() {
  if (screen_on) terminal_blank();
}

void desktop_command_run(int k) {
  if (k == key::ctrl_f(3)) console_login_command();
  else if (k == key::ctrl_f(5) || k == key::alt('z')) { if (top_window) window_zoom(top_window); }
  else if (k == key::ctrl_f(6) || k == key::alt('n')) next_window();
  else if (k == key::ctrl_f(7) || k == key::alt('r')) move_and_resize();
  else if (k == key::alt_f(3)) close_window();
  else if (k == key::alt_f(5)) terminal_screen();
  else if (k == key::alt('0')) window_number_command();
  else if (k == key::alt('s')) { if (m.crtsave) blank_screen(); }
  else if (k == key::alt('x')) {
    if (questionbox("Mailbox shutdown?", 0) == 1) request_shutdown("alt-x pressed");
  }
}

const char* const about_lines[] = {
    "    __",
    "   /  \\      Varnuma Packet-Radio Mailbox",
    "  / /\\ \\",
    "  \\ \\/ /     Version 1.03",
    "   \\__/",
};
constexpr int about_time = 6;

}  // namespace

int key::alt(int c) {
  c = std::tolower(c);
  if (c >= 'a' && c <= 'z') return alt_letter_scan[c - 'a'] << 8;
  if (c >= '0' && c <= '9') return alt_digit_scan[c - '0'] << 8;
  return 0;
}

void console_key(int k) {
  last_key_time = wallclock();
  if (screen_blanked) terminal_unblank();
  if (k == key::alt('k')) {
    alt_k_pressed = true;
    return;
  }
  int scan = k >> 8;
  if (!(k & 0xFF) && scan >= 0x3B && scan <= 0x44 && !desktop_command && !popups_open &&
      move_task < 0) {
    switch_to_window(scan - 0x3A);
    return;
  }
  if (is_modified_function_key(k)) {
    desktop_command = k;
    return;
  }
  if (is_alt_key(k)) {
    if (!desktop_command) desktop_command = k;
    return;
  }
  window_t* w = focus_window();
  t_putkey(move_task >= 0 ? move_task : w ? w->owner : -1, static_cast<uint16_t>(k));
}

void desktop_start() {
  std::string path = home_directory + console_socket_name;
  if (console_socket_open(path.c_str()))
    startup_note("Console socket: %s (socat - UNIX-CONNECT:%s)", path.c_str(), path.c_str());
  else
    trace(trace_serious, "desktop", "no console socket");
  if (!display_off) messagebox("About", about_lines, 5, about_time);
}

void desktop_pass() {
  console_socket_accept();
  if (m.crtsave && screen_on && wallclock() - last_key_time > static_cast<std::time_t>(m.crtsave) * 60)
    blank_screen();
  int k = desktop_command;
  if (!k) return;
  desktop_command = 0;
  desktop_command_run(k);
}
