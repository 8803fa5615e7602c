// Small helpers shared by the files of the message store: bounded copies
// and joins that cut silently where a field is meant to cut, case
// conversion of single characters, the code characters
// of a mail's counts and the session's callsign without SSID.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdint>
#include "kernel/clock.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "util/codes.h"
#include "util/strings.h"

namespace store_int {

inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
inline char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Appends text (lower-cased with to_lower) at out[n], keeping room for the
// NUL of a buffer of size bytes; returns the new length.
inline std::size_t append(char* out, std::size_t size, std::size_t n, const char* text,
                          bool to_lower = false) {
  for (; *text && n + 1 < size; text++) out[n++] = to_lower ? lower(*text) : *text;
  out[n] = 0;
  return n;
}

// a + "/" + b into out (size bytes), cut to fit; b alone when a is empty.
inline void join(char* out, std::size_t size, const char* a, const char* b) {
  std::size_t n = append(out, size, 0, a);
  if (n) n = append(out, size, n, "/");
  append(out, size, n, b);
}

// dir + "/" + name in lower case into out (size bytes), cut to fit.
inline void lower_path(char* out, std::size_t size, const char* dir, const char* name) {
  std::size_t n = append(out, size, 0, dir);
  n = append(out, size, n, "/");
  append(out, size, n, name, true);
}

// The counts of a mail in code characters, each cut to what its field
// holds: lines (2 characters), size code (3) and binary offset (3) into
// out, which holds 9 bytes.
inline void count_codes(const mailheader_t& h, char* out) {
  constexpr long two_chars = (1L << 14) - 1, three_chars = (1L << 21) - 1;
  auto cut = [](long v, long max) { return static_cast<unsigned long>(v < 0 ? 0 : v > max ? max : v); };
  uint32_t size = static_cast<uint32_t>(cut(h.size, 0xFFFFFFFFL));
  std::size_t n = append(out, 9, 0, dezasc(cut(h.lines, two_chars), 2));
  n = append(out, 9, n, dezasc(cut(static_cast<long>(sizecode(size)), three_chars), 3));
  append(out, 9, n, dezasc(cut(h.binoffset, three_chars), 3));
}

// The session's callsign without its SSID into out (call_size bytes).
inline void own_call(char* out) {
  std::size_t i = 0;
  for (const char* p = current_session->call; *p && *p != '-' && i + 1 < call_size; p++) out[i++] = *p;
  out[i] = 0;
}

// The wait point of the store's background work (purge, reorganisation,
// check list): it gives the processor to the other tasks after every
// millisecond of work rather than after a whole time slice (two ticks of
// 55 ms), so that a user's command waits for it at most that long.
inline void background_yield() {
  static long long last_us = 0;
  if (monotonic_us() - last_us < 1000) return;
  t_yield(y_always);
  last_us = monotonic_us();
}

}  // namespace store_int
