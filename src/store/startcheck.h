// The check of the message store at start-up, before the ways in open.
#pragma once

// Finishes a commit that a kill interrupted (store/commit), deletes the
// temporary files of mails whose storing a kill cut short, checks every
// board's and user mailbox's index against its mail files (index_agrees:
// whole records, sane ones, one per mail file in name order) and rebuilds
// each one that fails, logging the board (level 2); raises the mail-name
// counter past the newest mail found. The board table must be loaded.
void store_startcheck();
