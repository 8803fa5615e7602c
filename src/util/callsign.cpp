// Callsign rules.
#include "util/callsign.h"
#include <cctype>
#include <cstring>

int callvalid(const char* text) {
  std::size_t n = std::strlen(text);
  if (n < 3 || n > 6) return 0;
  bool digit = false;
  for (std::size_t i = 0; i < n; i++) {
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) return 0;
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digit = true;
  }
  return digit;
}
