// The console desktop: what main, the wiring and the layers above call;
// everything else lives in console_int.h.
#pragma once
#include "link/window_device.h"

struct tcb_t;
struct window_t;

// Start-up (after the switches): the desktop on the terminal, or headless with
// /N or when standard output is no terminal; watches the keyboard in the idle
// poll.
void console_init();

// The Desktop task: desktop_start once at its start (the About box, the
// console socket in the home directory), desktop_pass every 146 ms (the
// pending Desktop command, the screen saver, new socket connections).
void desktop_start();
void desktop_pass();

// What the wiring hands to the kernel (kernel_hooks): the main loop's redraw
// step; the key poll (1: Alt-K, leave the main loop at once); the exit action
// that gives the terminal back; the window of a new task with flag 2, placed
// by its name, and its end; handing the terminal to a program and taking it
// back; the clock on the top edge of the Console window.
void console_refresh();
int console_keypoll();
void console_restore();
window_t* console_window_open(tcb_t* task);
void console_window_close(tcb_t* task);
void console_suspend();
void console_resume();
void console_show_window_clock(window_t* window, const char* text);
// The console window as a terminal device (link_hooks.window).
extern const window_device console_device;

// Pop-up boxes for the current task (they wait for its keys).
// Input window: 13 Enter, 9 Tab, 27 Esc; buffer holds max + 1 bytes.
int inputwin(const char* title, const char* prompt, char* buffer, int max);
// "%s  (Y/N) %c": 1 yes, 0 no, 27 Esc; Enter gives the default (1 or 0).
int questionbox(const char* text, int default_answer);
// Lines in a box; with a time it closes after time x 8 x 127 ms or at a key,
// without one it shows "<ESC>" and waits for a key.
void messagebox(const char* title, const char* const* lines, int count, int time);
