// Hooks through which the kernel reaches the layers above it (console, link,
// terminal, user sessions) and the utilities, which build on the kernel. The start-up wiring (wiring.cpp) fills them; a null
// hook means that layer is not present and the kernel skips the step.
#pragma once
#include <cstdarg>
#include "kernel/session.h"

struct tcb_t;
struct window_t;

struct kernel_hooks_t {
  // console desktop
  void (*console_refresh)();                 // redraw the windows (main-loop pass)
  int (*console_keypoll)();                  // 1: Alt-K, leave the main loop at once
  void (*console_restore)();                 // exit action: give the terminal back
  window_t* (*window_open)(tcb_t* task);     // task flag 2: a window of its own
  void (*window_close)(tcb_t* task);
  void (*console_suspend)();                 // hand the terminal to a program
  void (*console_resume)();                  // take it back and redraw
  int (*window_on_terminal)(tcb_t* task);    // 1: the task's window is shown and typed
                                             // on this terminal (not over the socket)
  void (*show_clock)(window_t* window, const char* text);  // on the Console window's edge
  // link layer
  void (*link_disconnect)(int port);         // a task serving a channel ends
  void (*link_flush_all)();                  // before an external command
  void (*link_stop)();                       // shutdown: end link tasks, release channels
  // terminal
  void (*send_text_file)(const char* path);  // a captured command output to the task
  void (*task_io_end)(tcb_t* task);          // release the task's terminal state
  int (*task_getc_nowait)();                 // next input byte of the task, -1 none
  void (*task_putc)(int c);                  // one byte to the task's output
  void (*vputf)(const char* format, va_list args);  // kputf; null: standard output
  int (*monitor_input_waiting)();            // the task monitor's watcher typed something
  // user sessions
  void (*logout)(int how);                   // the session of the current task ends
  void (*conv_message)(session_t* s, const char* from, const char* text);
  void (*conv_shutdown)();                   // tell conversation users of the shutdown
  const char* (*user_name)(const char* call);  // name in the user database, "" if none
  // utilities: the time now as trace lines stamp it and as the Console's
  // clock shows it, a duration as the task list shows it; each writes
  // time_text_size bytes at most. Null: "".
  void (*stamp_text)(char* out);
  void (*clock_text)(char* out);
  void (*duration_text)(long value, int mode, char* out);
};
extern kernel_hooks_t kernel_hooks;
