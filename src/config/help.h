// Help: the help file "msg/help.<suffix>" divided into subjects (lines that
// begin with two backslashes), its index "msg/helpidx.<suffix>" rebuilt when
// the help file changes, aliases between subjects, and the HELP command.
#pragma once
#include <cstdio>

constexpr int help_line_max = 255;      // characters of one help-file line
constexpr int help_name_max = 37;       // characters of a subject name in the index
constexpr int help_alias_steps = 10;    // alias steps before a cyclic link is assumed

// The files of one help request; opened for one command and closed after it.
struct help_t {
  FILE* text = nullptr;
  FILE* index = nullptr;
  char textname[24] = "";
  char indexname[24] = "";
};

// Opens the help file of a language and a current index (rebuilt when needed);
// 1 when both are open, positioned at the first index entry.
int helpopen(const char* suffix, help_t& help);
// Builds the index of the open help file; 1 when it could be created.
int helpindex(help_t& help);
void helpclose(help_t& help);

// The commands HELP, ? and MAN.
void dohelp(char* argument);
