// Test support for integration tests: mail texts of printable noise. They
// hardly compress, so a compressed transfer of one is long and its
// compressed form is noise too, with many 0xFF bytes (telnet doubling).
#pragma once
#include <random>
#include <string>

// Lines of 70 printable characters (none starting a command line with '/'
// or '#') up to at least bytes, the same for the same seed.
inline std::string noise_text(std::size_t bytes, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string text;
  while (text.size() < bytes) {
    std::string line;
    for (int i = 0; i < 70; i++) line += static_cast<char>('!' + gen() % 94);
    if (line[0] == '/' || line[0] == '#') line[0] = 'x';
    text += line + "\n";
  }
  return text;
}
