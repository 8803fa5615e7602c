// Mailbox parameters: the init file init.vrn with its key table, the parser of
// one parameter line (from the file or typed by the sysop), the writer of the
// canonical layout and the start-up load. The record itself is kernel/params.h.
#pragma once

constexpr int init_line_max = 255;   // characters of one init.vrn line

// Start-up: defaults, a missing init.vrn recovered from init.$$$ or
// init.bak (logged), old file name, init.vrn, write-back, mycall list, own
// address entry, kernel globals. Called once before tasks read parameters.
void parload();

// One parameter line; fromfile 1 while reading init.vrn, 0 typed by the sysop.
// Returns 1 when accepted (blank, comment and section lines and empty values
// included), 0 for an unknown key. The line buffer is modified.
int mbinitbef(char* line, int fromfile);

// 1 when the line begins with a parameter key (or an abbreviation of one).
int parameter_key(const char* line);

// Writes init.vrn in the canonical layout when its text differs (new
// version in init.$$$, flushed, renamed over init.vrn in one step, the old
// one kept as init.bak), then refreshes the own address entry.
void parsave();

