// Hooks through which the link layer and the terminal reach the layers above
// them: the numbered texts (config), the user record of a session and the
// user task of a connection (user), the console window as a terminal device
// (console), and the host's free memory. The start-up wiring (wiring.cpp)
// fills them; a null hook gives the neutral value noted beside it.
#pragma once
#include "config/messages.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "link/window_device.h"

struct link_hooks_t {
  // config: numbered texts (ms). Null: "".
  const char* (*text)(msg_text number);
  // user: LINES and PACLEN of the session's user. Null: 0 (none).
  int (*pagelength)(session_t* s);
  int (*paclen)(session_t* s);
  // user: the task function of a connection with an AX.25 address
  // (boxusertask), started with the connect text "CALL [LASTDIGI FIRSTDIGI]";
  // the own callsign that was called is link_owncall() in the task.
  // Null: such connections are refused.
  task_function user_task;
  // user: the password login of a way in without an AX.25 address (TCP):
  // "login:", "password:", the user's ttypw, three tries. Runs in the
  // connection's task; returns 1 and the proved callsign, or 0.
  // Null: no TCP login is possible.
  int (*tcp_login)(char* call_out);
  // host: free memory in bytes for the accept check (host_free_memory); a
  // connection is refused at 50000 bytes or less. Null: enough.
  long (*free_memory)();
  // console: the console window as a terminal device (input and output
  // kind 1). Null: no console.
  const window_device* window;
};
extern link_hooks_t link_hooks;
