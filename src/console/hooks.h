// Hooks through which the console desktop reaches the layers above it. The
// start-up wiring (wiring.cpp) fills them; a null hook gives the neutral
// value noted beside it.
#pragma once

struct console_hooks_t {
  // user: the login of a console session; it runs in the session's own task
  // (way in "Console"). call: the callsign typed after Ctrl-F3, or "" for a
  // session on the console socket (the routine asks). Null: "no console login".
  void (*login)(const char* call);
};
extern console_hooks_t console_hooks;
