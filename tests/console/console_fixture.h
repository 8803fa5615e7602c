// Test support for the console desktop: a headless 80 x 25 grid with the
// console's hooks filled in, the refresh step on (without a terminal), and
// helpers to read the grid; every window is closed after a test.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "console/console_int.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "link/hooks.h"
#include "wiring.h"

struct ConsoleTest : ::testing::Test {
  void SetUp() override {
    console_start(nullptr, nullptr);
    wire_kernel_console();
    link_hooks.window = &console_device;
    display_off = false;     // the main loop runs the refresh step
    screen_on = true;
    m.scrolldelay = 1;
  }
  void TearDown() override {
    for (window_t*& w : window_table)
      if (w) window_destroy(w);
    top_window = nullptr;
    popups_open = 0;
    full_redraw_requests = 0;
    desktop_command = 0;
    alt_k_pressed = false;
    display_off = false;
  }

  // A text window at the rectangle, drawn.
  static window_t* open_at(rect_t r, const char* title = "Test", int owner = -1) {
    window_t* w = window_create(owner, title, r, true, 4000, "edst", "wopen");
    window_show(w);
    return w;
  }
  static void write(window_t* w, const std::string& text) {
    for (char c : text) window_putc(w, static_cast<unsigned char>(c));
  }
  // All windows redrawn as the main loop's full redraw does it.
  static void full_redraw() {
    full_redraw_requests = 1;
    console_refresh();
  }
  static std::string row(int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; x++) s += static_cast<char>(grid[y][x].ch);
    return s;
  }
};
