// The option letters of the reading and listing commands: how a command's
// letters are taken from its arguments and combined with the user's option
// sets, and the date format they choose.
#pragma once
#include <cstdint>
#include <ctime>
#include "kernel/session.h"
#include "kernel/task.h"

constexpr uint32_t letter_bit(char letter) { return 1u << (letter - 'A'); }

// Takes every option word out of the arguments (wherever it stands) and
// blanks it: "-" followed by letters, each added, or removed when a "-"
// follows it ("+" after a letter adds it too). The letters are added to
// session.addopt and session.remopt (which the command interpreter clears
// before a command).
void takeoptions(char* arguments);
// The selection of a reading, listing or changing command taken out of its
// arguments in this order: the option words (takeoptions), a quoted search
// text into search (at most max characters, upper case; "" without one) and
// the range (util/strings.h parserange).
void takeselection(char* arguments, char* search, int max);
// session.options = the user's option set `kind` (the personal context
// kind + 1 when personal is set; kernel/params.h listopt_index) without the
// removed letters, plus the added ones. Returns it.
uint32_t mailoptions(int kind, int personal);
// 1 when the letter was given on the command line (added).
int optgiven(char letter);
inline int opt(char letter) { return (current_session->options & letter_bit(letter)) != 0; }
// Date and time in the user's date format (option Y: with seconds) into out
// (time_text_size bytes).
void datetime_text(std::time_t t, char* out);
