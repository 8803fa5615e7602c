// The wall clock (host UTC time plus the offset tests shift it by) and the
// monotonic clock.
#include "kernel/clock.h"
#include <atomic>

namespace {
std::atomic<std::time_t> offset{0};
}

std::time_t wallclock() { return std::time(nullptr) + offset.load(); }
void wallclock_shift(std::time_t seconds) { offset += seconds; }

long long monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}
