// Inside the forward sessions: the session's forward state, the line
// primitives with the partner trace, and the two protocol machines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "forward/sid.h"
#include "kernel/session.h"

constexpr int fwd_protoline_max = 118;    // characters of a received protocol line

// The state of the current task's forward session that the session record
// does not hold: the partner's SID and the password exchange.
struct fwd_state {
  sid_t sid;                 // what the partner announced (features also in session.options)
  uint32_t partneroptions = 0;   // option letters of the partner record
  bool outgoing = false;
  char pwanswer[40] = "";    // expected or computed password answer
  int pwtype = -1;           // the partner's S&F password type, -1 none
};
fwd_state& fwdstate();       // of the current task

inline bool has(uint32_t set, char letter) { return (set & sid_bit(letter)) != 0; }
bool partner_has(char letter);    // the session's partner announced letter

// The private password file <call>.pwd of the session's partner: 1 usable,
// 0 none, -1 present but readable by others (logged; every check fails).
constexpr int priv_answer_len = 4;
int privfile_state();
// fwd_privauswert: the partner's password item when the file exists: its
// 4-character answer to our login time, or its login time (session.pwoffset).
int fwd_privauswert(const char* text);
// Our login time as the challenge of our calling SID (DDMMYYHHMM, UTC).
void privchallenge(char* out, std::size_t size);
// The answer to the partner's login time (priv_answer_len + 1 bytes); false
// when there is none.
bool privanswer(char* out);

// The trace of the partner's protocol lines ('S' sent, 'R' received, '-' event).
void fwdtrace(char kind, const char* text, const char* more = "");
// A received line without its line end (at most max characters), traced;
// it re-arms the inactivity timeout.
void getfwdline(char* buffer, int max);
// "%s%s\n" of two texts, traced.
void putfwdline(const char* a, const char* b = "");
// 1 a line ending in '>', 2 one containing "|>", 0 "RECONNECT" or "FAILURE".
int waitfwdprompt(char* buffer);

// The protocol machines, run until the session ends.
void fbb_fwdmachine(bool outgoing);
void ascii_fwdmachine(bool outgoing);
