// The console desktop: what main and the layers above call. Windows of tasks
// reach the terminal layer through console_window_device (link/window_device.h)
// and the kernel through kernel_hooks; everything else lives in console_int.h.
#pragma once

// Start-up (after the switches): the desktop on the terminal, or headless with
// /N or when standard output is no terminal; fills the kernel hooks, the
// window device and the Console clock, and watches the keyboard in the idle
// poll.
void console_init();

// The Desktop task: desktop_start once at its start (the About box, the
// console socket in the home directory), desktop_pass every 146 ms (the
// pending Desktop command, the screen saver, new socket connections).
void desktop_start();
void desktop_pass();

// The login of a console session, filled by the user layer; it runs in the
// session's own task (way in "Console"). call: the callsign typed after
// Ctrl-F3, or "" for a session on the console socket (the routine asks).
extern void (*console_login)(const char* call);

// Pop-up boxes for the current task (they wait for its keys).
// Input window: 13 Enter, 9 Tab, 27 Esc; buffer holds max + 1 bytes.
int inputwin(const char* title, const char* prompt, char* buffer, int max);
// "%s  (Y/N) %c": 1 yes, 0 no, 27 Esc; Enter gives the default (1 or 0).
int questionbox(const char* text, int default_answer);
// Lines in a box; with a time it closes after time x 8 x 127 ms or at a key,
// without one it shows "<ESC>" and waits for a key.
void messagebox(const char* title, const char* const* lines, int count, int time);
