// The sysop commands: the second command table (56 keywords in abbreviation
// order) that the command interpreter offers every word it does not know when
// the session has sysop rights, and the parameter lines (a line that begins
// with an init.vrn key sets that parameter and rewrites init.vrn).
#pragma once

constexpr int sysop_command_count = 56;

// 1 when the line was handled (also when refused with a syntax text), 0 when
// it is neither a sysop command nor a parameter line, or the session has no
// sysop rights.
int sysopcmd(char* line);
