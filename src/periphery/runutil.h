// Run utilities: the commands that the sysop adds in runutil.vrn, each an
// external program run with the user's arguments (as separate argument
// strings, never through a shell), the session's data in rundat.vrn and the
// result files it leaves (text, binary, AutoBIN, YAPP, commands, an import);
// the list RUNUTILS; and CFGFLEX, the upload of a link driver's
// configuration to a node.
#pragma once
#include <cstdint>

constexpr int runutil_line_max = 253;      // characters of a runutil.vrn line
constexpr int runutil_word_max = 11;       // characters of a command word
constexpr int runutil_program_max = 19;
constexpr int runutil_description_max = 65;
constexpr int runutil_argument_max = 129;  // characters of the user's arguments
constexpr int runutil_seconds = 60;        // a program still running then is ended
extern int runutil_seconds_limit;          // runutil_seconds; tests shorten it
constexpr int runutil_interactive_seconds = 600;   // the same for option A

struct runutil_t {
  char word[runutil_word_max + 1];         // upper case, without the '*'
  int minimum;                             // characters that must be typed
  char program[runutil_program_max + 1];
  uint32_t flags;                          // bit n: option letter 'A' + n
  char description[runutil_description_max + 1];
};

void runutil_load();                       // start-up and NEW
void runutil_list(char* argument);         // RUNUTILS
int runutil_exec(char* line);              // 1: the first word was a run utility
int runutil_count();
const runutil_t* runutil_entry(int i);

// CFGFLEX <node>: starts the upload task with the sysop's session.
void cfgflex_cmd(char* argument);
