// Time values: the clock (host UTC), the local offset, formattime styles and
// formatduration modes.
#include "util/time.h"
#include <cstdio>
#include "kernel/clock.h"

std::time_t nowutc() { return wallclock(); }
long localoffset() { return 0; }

void formattime(std::time_t t, int style, char* out) {
  std::time_t local = t + localoffset();
  std::tm tm{};
  gmtime_r(&local, &tm);
  switch (style) {
    case 4:
      std::snprintf(out, time_text_size, "%02d:%02d:%02d%c", tm.tm_hour, tm.tm_min, tm.tm_sec, 'z');
      break;
    case 11:
      std::snprintf(out, time_text_size, "%02d.%02d.%02d %02d:%02d:%02d%c", tm.tm_mday,
                    tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, 'z');
      break;
    default: out[0] = 0;
  }
}

void formatduration(long value, int, char* out) {
  std::snprintf(out, time_text_size, "%ld", value);
}
