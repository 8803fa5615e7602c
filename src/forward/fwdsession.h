// Forward sessions with partner mailboxes: the incoming session after a
// partner's login (fwdmainloop, also the user command "F>"), the outgoing
// session task fwdsend, the SID exchange with the S&F password items, the
// line primitives with the per-partner trace file t_<call>.vrn.
#pragma once
#include <cstddef>

// For intake: the session runs the FBB protocol; the partner has option E.
int fwd_fbb();
int fwd_ok_after_title();
// For routing: the partner may get binary parts by its SID (D for every
// mail, B for personal mails, TheBox from version 1.9).
int fwd_sid_binary(int personal);
// For intake: the partner may send the current mail with a binary part (its
// SID as for sending, or option I); a message for the partner ("disk is
// full"), written to its forward trace and the log.
int fwd_binary();
void fwd_message(const char* text);

// The incoming forward session of the current task (sendmode 1 or 2).
void fwdmainloop();
// The outgoing session task; parameter: the partner's callsign.
void fwdsend(char* call);
// Starts the outgoing session task for a callsign; its id or -1.
int start_fwdsend(const char* call);
// User forwarding: after a personal mail for call was stored, the session
// task for him when he has a connect path and mail waiting.
void start_userfwd(const char* call);
// The cron job "forward": a session for every partner with mail due.
int start_startfwd(const char* argument);
void startfwd(char* parameter);
int testfwd(const char* call, int kind);
// Another task of the callsign is connecting or transferring.
bool fwd_busy(const char* call);
