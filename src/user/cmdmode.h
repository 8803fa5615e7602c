// The command interpreter: the command loop of a user session (cmdloop), one
// command line (cmdmode) with the command table of 91 keywords in their
// abbreviation order, the permission rules and the dispatch, option words
// (getoptions), the quota check, and the start of the mailbox services run
// once by the console task (mbmainbegin).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int cmd_line_max = 80;         // characters of a line read at the prompt
constexpr int cmd_text_max = 130;        // characters of a command line that count
constexpr int idle_limit = 30;           // more empty or refused lines end the session
constexpr int refused_idle = 5;          // what an unknown or refused line adds
constexpr unsigned idle_wait_ms = 235;   // the command loop's wait without input
constexpr int command_count = 91;

// The one answer of a command whose part of the mailbox is not built yet.
constexpr const char* not_available = "Not available yet.\n";

// The command words in table order, null-terminated.
const char* const* command_list();

void cmdloop(int showprompt);
// 1 when the line was empty, refused or unknown, else 0.
int cmdmode(const char* line, int interactive);
// Reads leading option words ("-A", "-AB-", "-C+") into session.addopt and
// session.remopt, blanks them out, and sets session.options from the user's
// option set session.optkind (none when it is negative).
void getoptions(char* argument);
int quotacheck();
void mbmainbegin();

// The text of a command line that may be traced and logged: the words of a
// line that sets a password (ALTER PW, ALTER TTYPW, SETUSER ... PW) end after
// the option word, the secret is left out.
void loggable_line(const char* line, char* out, std::size_t size);

// The option bit of a letter.
constexpr uint32_t option_bit(char letter) { return 1u << (letter - 'A'); }
