// The console window as a terminal device (input and output kind 1): the
// console desktop provides it, the wiring hands it to the terminal layer
// (link_hooks.window), which calls it.
#pragma once

struct window_t;

struct window_device {
  void (*put)(window_t* window, int c);        // one character into the window
  // line editing in the window for the current task; waits for keys in the
  // task's key ring; returns the length of the line stored in buffer
  int (*edit_line)(window_t* window, char* buffer, int max);
  void (*flush)(window_t* window);             // cursor and contents up to date
};
