// The information commands of the command interpreter: STATUS, INFO,
// VERSION, WHOAMI, TIME and DATE, and the display of the configuration and
// log files (PARAMETER, CRONTAB ... RLOG). Each has the handler form of the
// command table: the argument after the command word and the command number.
#pragma once

void cmd_status(char* argument, int command);
void cmd_info(char* argument, int command);
void cmd_version(char* argument, int command);
void cmd_whoami(char* argument, int command);
void cmd_time(char* argument, int command);
// Option words, then the lines of the file that match the rest of the
// argument (ignoring case), or the whole file without a pattern.
void showconfig(const char* file, char* argument);

// The date and time this library was built, as "Feb 12 2003 11:16:01".
const char* build_time();
