// Message transfer: mbtransfer copies the session's current mail into
// another board or user mailbox as a new mail (TRANSFER and CP, run by the
// mail-range walk of store/erase.h).
#pragma once

constexpr int transfer_failed = 0, transfer_copied = 1, transfer_nothing = 255;

// Copies the current mail (session.mailpath and its header record) to the
// destination of the SEND arguments (board or callsign, "@" address, "#"
// lifetime): transfer_copied, transfer_failed, or transfer_nothing for an
// acknowledgement or the board the mail lies in already. The session's
// mail context is the source again afterwards; session.personal tells
// whether the destination was a user mailbox.
int mbtransfer(const char* arguments);
