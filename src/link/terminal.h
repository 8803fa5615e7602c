// Terminal input and output of every task: putf, putch, getch, readline,
// inputready, outputready, putflush, outbreak and askyesno over the task's
// device (input and output kind: 0 none, 1 console window, 3 link channel,
// 5 file), with paging ("+?>"), stop and quit requests, HTML entities, line
// ends per device, packet-length framing, byte counting, the monitor copy and
// the redirection of input and output to files.
#pragma once
#include <cstdarg>
#include "kernel/session.h"

struct tcb_t;

constexpr int putf_max = 257;   // longest result of one putf

void putf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vputf(const char* format, va_list args);
void putch(int c);
// One byte to the device unchanged: no paging, no line-end or HTML conversion
// (binary transfers); counted, copied to a monitor, framed like putch.
void putbyte(int c);
int getch();                    // -1 at the end of an input file
// Reads one line of at most |max| characters (the line end included when it
// is kept) into buffer, which holds |max| + 1 bytes. flags bit 0: without the
// line end; with max < 0 and flags, ';' also ends a link line. Returns 1.
int readline(char* buffer, int max, int flags);
// Reads one line as sent: its first max characters without the line end into
// buffer (max + 1 bytes); the rest of a longer line is read and dropped, so
// that it never counts as a line of its own (a command, an answer). 0 when
// the input has ended before anything came, else 1.
int readline_whole(char* buffer, int max);
int inputready();               // 0, 1 or 13
// On a link channel: the peer's program shows nothing of what is typed while
// hidden (a password over telnet); elsewhere nothing happens.
void hide_input(bool hidden);
int outputready();
void putflush();
int outbreak();                 // the stop count
int askyesno(const char* argument);   // 1 yes, 0 no, -1 neither

// Redirection of the current session's output (mode "sw" or "sa") or input to
// a file; 1 on success. Output ends at the next readline with input kind 0,
// input at the end of the file.
int redirect_output(const char* path, const char* mode);
int redirect_input(const char* path);
// Ends the output redirection now: the file is closed and the output goes
// back to the device it came from.
void redirect_output_end();
// Ends an input redirection before the end of its file.
void end_input_redirection();

// What the wiring hands to the kernel (kernel_hooks): a captured command
// output file to the task; the next input byte of the task without waiting
// (-1 none); the release of a task's redirections at its end; whether the
// current task has input waiting (the task monitor's end).
void terminal_send_file(const char* path);
int terminal_getc_nowait();
void terminal_io_end(tcb_t* task);
int terminal_input_waiting();
