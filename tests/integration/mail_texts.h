// Test support: mail texts for forwarding tests and benchmarks: lines of
// printable noise (they hardly compress, so the compressed form is noise
// too, with many 0xFF bytes) and numbered lines of words (English-like text
// that compresses as mails do).
#pragma once
#include <random>
#include <string>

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

// "Mail <seed>" and lines of words up to about bytes, different per seed.
inline std::string word_text(int seed, std::size_t bytes) {
  static const char* const words[] = {"antenna", "relay", "packet", "mailbox", "forward", "band", "QSL", "beacon"};
  std::string text = "Mail " + std::to_string(seed) + "\n";
  for (unsigned n = static_cast<unsigned>(seed) * 7919u; text.size() < bytes; n = n * 1103515245u + 12345u) {
    std::string line;
    for (int w = 0; w < 9; w++) line += std::string(words[(n >> (w * 3)) % 8]) + (w < 8 ? " " : "");
    text += std::to_string(text.size()) + " " + line + "\n";
  }
  return text;
}
