// Reorganisation: the reorganisation task with its option letters (board
// indexes, check list, duplicate removal, user mailboxes, user list, BID
// and address databases, check numbers), the post-forward task postfwd,
// their starts for cron and the sysop commands REORG and POSTFWD.
#pragma once

// The task functions: the reorganisation (parameter, also the task's name:
// "Reorg" and its option letter, none for all steps) and "Postfwd".
void reorg(char* options);
void postfwd(char* parameter);
// Their starts as background tasks (options: the option letter, "" for
// all steps); the task id or -1.
int start_reorg(const char* options);
int start_postfwd(const char* argument);

// The sysop commands REORG (options) and POSTFWD.
void reorg_cmd(char* options);
void postfwd_cmd();
