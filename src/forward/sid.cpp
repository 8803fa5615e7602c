// Reading and writing the SID of forward sessions (see sid.h).
#include "forward/sid.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

bool contains_ic(const char* text, const char* word) {
  std::size_t n = std::strlen(word);
  for (const char* p = text; *p; p++)
    if (strncasecmp(p, word, n) == 0) return true;
  return false;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int sidparse(const char* line, sid_t& out) {
  while (*line == '>') line++;
  if (line[0] != '[' || !std::strchr(line, '$')) return 0;
  const char* close = std::strchr(line, ']');
  sid_t sid;
  if (close && close[1] == ' ') sid.password = close + 2;
  // the features: from the last '-' before the first ']' up to that ']'
  const char* end = close ? close : line + std::strlen(line);
  const char* start = end;
  while (start > line && start[-1] != '-') start--;
  if (start == line) start = end;   // no '-': no features
  for (const char* p = start; p < end; p++) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (c >= 'A' && c <= 'Z') sid.features |= sid_bit(c);
  }
  // B1..B4 and D1..D4 within the bracket (a password item may hold hex digits)
  for (const char* p = line; p + 1 < end; p++) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (p[1] >= '1' && p[1] <= '4') {
      if (c == 'B') sid.features |= sid_b1;
      if (c == 'D') sid.features |= sid_d1;
    }
  }
  sid.peertype = contains_ic(line, "KORVEN") ? peer_korven : contains_ic(line, "THEBOX") ? peer_thebox : peer_other;
  // the digit after the first '-' times ten plus the digit two places further
  const char* dash = std::strchr(line, '-');
  if (dash && digit(dash[1])) {
    sid.peerversion = (dash[1] - '0') * 10;
    if (dash[2] && digit(dash[3])) sid.peerversion += dash[3] - '0';
  }
  out = sid;
  return 1;
}

std::size_t sidtext(bool calling, uint32_t partner, char* out, std::size_t size) {
  char letters[16];
  if (calling) {
    std::snprintf(letters, sizeof letters, "AB1D1FHMRW");
  } else {
    std::size_t n = 0;
    auto put = [&](char c) { letters[n++] = c; };
    if (partner & sid_bit('A')) put('A');
    if (partner & sid_bit('B')) {
      put('B');
      if (partner & sid_b1) put('1');
    }
    if (partner & sid_bit('D')) {
      put('D');
      if (partner & sid_d1) put('1');
    }
    if (partner & sid_bit('F')) put('F');
    put('H');
    for (char c : {'M', 'R', 'W'})
      if (partner & sid_bit(c)) put(c);
    letters[n] = 0;
  }
  int n = std::snprintf(out, size, "[Varnuma-1.03-%s$]", letters);
  return n < 0 ? 0 : static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}
