// The wall clock: host UTC time plus the offset tests shift it by.
#include "kernel/clock.h"
#include <atomic>

namespace {
std::atomic<std::time_t> offset{0};
}

std::time_t wallclock() { return std::time(nullptr) + offset.load(); }
void wallclock_shift(std::time_t seconds) { offset += seconds; }
