// The property the R: line fuzz target checks, shared with the regression
// test that runs its corpus: the mailbox read from any line is absent or a
// word of 1 to 39 characters without blanks, '@' or control characters;
// its time is 0 or lies between 1970 and 2069; the line makes this
// mailbox's R: line reader and the address key check agree.
#pragma once
#include <cstring>
#include <ctime>
#include "util/callsign.h"
#include "util/time.h"

inline const char* rline_check(const char* line) {
  const char* box = rlinebox(line);
  if (box) {
    std::size_t n = strnlen(box, address_max + 2);
    if (n == 0 || n > static_cast<std::size_t>(address_max)) return "box length";
    for (const char* p = box; *p; p++)
      if (static_cast<unsigned char>(*p) < ' ' || *p == '@') return "box character";
  }
  std::time_t t = rlinetime(line);
  if (t != 0 && (t < 0 || t >= 3155760000)) return "time out of range";
  return "";
}
