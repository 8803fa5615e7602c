// Utility figures: sorting mail names with the one name order (as index
// rebuilds and merges do), and the cost of formattime and nowutc, which every
// trace line and listing pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include "util/mailname.h"
#include "util/time.h"

namespace {
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main() {
  constexpr int names = 200000;
  std::vector<std::string> list;
  list.reserve(names);
  std::time_t t = 1735600000;   // late December 2024: the set spans the change of 2026
  for (int i = 0; i < names; i++, t += 977) list.emplace_back(newmailname(t));
  std::reverse(list.begin(), list.end());
  auto start = std::chrono::steady_clock::now();
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return mailname_cmp(a.c_str(), b.c_str()) < 0;
  });
  double s = seconds_since(start);
  std::printf("sort %d mail names: %.1f ms (%.0f names/s)\n", names, s * 1000, names / s);

  constexpr int rounds = 1000000;
  char out[time_text_size];
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) formattime(t + i, style_date_time_seconds, out);
  s = seconds_since(start);
  std::printf("formattime style 11: %.0f ns per call\n", s * 1e9 / rounds);

  start = std::chrono::steady_clock::now();
  std::time_t sum = 0;
  for (int i = 0; i < rounds; i++) sum += nowutc();
  s = seconds_since(start);
  std::printf("nowutc: %.0f ns per call (%ld)\n", s * 1e9 / rounds, static_cast<long>(sum & 1));
  return 0;
}
