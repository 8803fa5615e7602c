// The console window as a terminal device (input and output kind 1): the
// console desktop provides it, the wiring hands it to the terminal layer
// (link_hooks.window), which calls it.
// A window whose session sits on the console socket can also watch the
// Monitor: the Monitor's entries of the ports it chose go to its socket.
#pragma once
#include <cstddef>
#include <cstdint>

struct window_t;

struct window_device {
  void (*put)(window_t* window, int c);        // one character into the window
  // line editing in the window for the current task; waits for keys in the
  // task's key ring; returns the length of the line stored in buffer
  int (*edit_line)(window_t* window, char* buffer, int max);
  void (*flush)(window_t* window);             // cursor and contents up to date
  // the ports (bit n = port n, 0 none) whose Monitor entries go to the
  // window's console socket; false for a window without one
  bool (*watch)(window_t* window, uint32_t port_mask);
  uint32_t (*watched_ports)();                 // ports some socket session watches
  // one Monitor entry of a port to every socket watching it, never waiting:
  // a socket without room loses it (counted, and the count shown before the
  // next entry that fits)
  void (*watch_entry)(int port, const char* text, std::size_t n);
};
