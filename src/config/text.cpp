// Text helpers of config/: bounded line reading and case conversion.
#include "config/text.h"


int readline_bounded(FILE* file, char* buffer, std::size_t size, bool* cut) {
  std::size_t n = 0;
  bool dropped = false;
  int c = std::getc(file);
  if (c == EOF) {
    buffer[0] = 0;
    if (cut) *cut = false;
    return -1;
  }
  while (c != EOF && c != '\n') {
    if (n + 1 < size)
      buffer[n++] = static_cast<char>(c);
    else
      dropped = true;
    c = std::getc(file);
  }
  buffer[n] = 0;
  if (cut) *cut = dropped;
  return static_cast<int>(n);
}
