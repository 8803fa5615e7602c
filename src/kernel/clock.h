// The clocks of the mailbox: the wall clock (the host's UTC time plus an
// offset that tests set, so that time-outs counted in minutes can be tested
// without sleeping) and the host's monotonic clock, the one reader of
// CLOCK_MONOTONIC for ticks, time-outs and stall measurements.
#pragma once
#include <ctime>

constexpr int time_text_size = 40;   // every formatted time fits, with the NUL

std::time_t wallclock();
void wallclock_shift(std::time_t seconds);   // tests: move the clock forward

// Microseconds and milliseconds of the monotonic clock since an arbitrary
// point; safe to call from the timer thread.
long long monotonic_us();
inline long long monotonic_ms() { return monotonic_us() / 1000; }
