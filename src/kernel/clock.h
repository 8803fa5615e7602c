// The wall clock of the mailbox: the host's UTC time plus an offset that tests
// set, so that time-outs counted in minutes can be tested without sleeping.
#pragma once
#include <ctime>

std::time_t wallclock();
void wallclock_shift(std::time_t seconds);   // tests: move the clock forward
