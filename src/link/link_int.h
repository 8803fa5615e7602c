// Link-layer internals shared by its own files (channel operations, the
// Monitor task, the backends): the state of TNC TRACE, the link daemon's
// flags and the TCP login time-out.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint32_t monitor_mask;       // ports chosen by TNC TRACE (bit n = port n)
extern bool monitor_on;             // TNC TRACE is on
extern bool logind_active;          // logind runs and will stop the mailbox
extern unsigned tcp_login_seconds;  // time-out of an unproved TCP login

// A call text as shown to people: without blanks and commas, control
// characters as '^' + the character + 64, "-SSID" only when not 0.
void calltext(const char* in, char* out, std::size_t size);
