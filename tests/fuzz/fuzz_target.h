// The common body of the libFuzzer targets: a check returns "" or the name of
// the property the input broke; a broken property aborts the run, so that
// libFuzzer keeps the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline int fuzz_verdict(const char* target, const char* fault) {
  if (*fault) {
    std::fprintf(stderr, "%s: %s\n", target, fault);
    std::abort();
  }
  return 0;
}

// A target over one received line: any bytes as the line.
inline int fuzz_line(const char* target, const char* (*check)(const char* line),
                     const uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  return fuzz_verdict(target, check(line.c_str()));
}
