// Text helpers of config/: bounded line reading and case conversion.
#include "config/text.h"


int readline_bounded(FILE* file, char* buffer, std::size_t size) {
  std::size_t n = 0;
  int c = std::getc(file);
  if (c == EOF) {
    buffer[0] = 0;
    return -1;
  }
  while (c != EOF && c != '\n') {
    if (n + 1 < size) buffer[n++] = static_cast<char>(c);
    c = std::getc(file);
  }
  buffer[n] = 0;
  return static_cast<int>(n);
}
