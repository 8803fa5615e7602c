// The changes of one mail: erasing and unerasing (markerased) with the erase
// log eraselog.vrn, a new lifetime (marklifetime), re-addressing
// (change_address) and the hold toggle. The walk over a range that runs them
// is in store/change.h.
#pragma once

constexpr int readdress_max = 38;        // a new address of 40 or more is cut to this

// Erase letters (byte 14 of the index record, line 2 of the mail file, the
// erase flag).
constexpr char erase_user = 'E', erase_kill = 'K', erase_forwarded = 'F', erase_remote = 'L',
               erase_remote_foreign = 'X', erase_transfer = 'T', erase_processed = 'W';

// Erases (unerase 0) or unerases the current mail (session.mailpath,
// mailname, listpath and the header record set). For the letter L,
// requester is the sender of the erase message (null: session.call).
// 1 when done, 0 when refused or already in that state.
int markerased(char letter, int unerase, const char* requester = nullptr);
// A new lifetime of days counted from now for the current mail.
void marklifetime(int days);
// Re-addresses the current mail to address (fwdlist already filled).
void change_address(const char* address);
// Sets (hold "!") or, with the option letter U, releases the hold flag "X".
// 1 when the flag changed.
int hold_toggle();
