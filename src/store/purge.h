// Purge: the expiry rule, purgeboard with the expiry notices to senders, the
// purge task mbpurge (cron job "purge", PURGE A) and the PURGE command.
#pragma once
#include <cstdio>
#include <ctime>
#include "store/index.h"

// The counters of a purge.
struct purge_counts {
  unsigned erased = 0, expired = 0, total = 0, corrupt = 0;
};

// Whether a record is purged at now: 0 kept, 1 expired, 2 erased.
int purge_verdict(const index_record& r, std::time_t now);
// Purges one board or user mailbox (a callsign): 0, 1 when an emptied TMP
// sub-board left the board table, 2 when the user has purge switched off.
// notices: the open notice file of the purge run, or null.
int purgeboard(const char* name, purge_counts& counts, std::FILE* notices);

// The task function of "Purge" and its start as a background task (the
// task id or -1).
void mbpurge(char* parameter);
int start_purge(const char* argument);

// PURGE (the command's argument; a non-sysop's is ignored).
void purge_cmd(char* argument);
