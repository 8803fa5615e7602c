// Code characters (dezasc, ascdez) and the size code (sizecode, sizevalue) of
// the index records. Owns the result buffer of dezasc.
#include "util/codes.h"

#include "kernel/trace.h"

namespace {
constexpr int code_bits = 7;
constexpr unsigned code_mask = (1u << code_bits) - 1;
constexpr unsigned char code_zero = 33;                  // '!'
constexpr unsigned char code_top = code_zero + code_mask;  // the largest code character
}  // namespace

// Fills the text from the right, so the width is fixed and leading zeros appear as '!':
// dezasc(300, 2) splits 300 into 2 * 128 + 44 and gives the bytes 35 and 77.
const char* dezasc(unsigned long number, int count) {
  static char text[code_chars_max + 1];
  if (count > code_chars_max) {
    trace(trace_fatal, "dezasc", "too long %d", count);
    count = code_chars_max;
  }
  if (count < 0) count = 0;
  unsigned long rest = number;
  for (int i = count - 1; i >= 0; i--) {
    text[i] = static_cast<char>(code_zero + (rest & code_mask));
    rest >>= code_bits;
  }
  text[count] = 0;
  if (rest) trace(trace_serious, "dezasc", "too short: %lu/%d", rest, count);
  return text;
}

unsigned long ascdez(const char* text, int count) {
  if (count > code_chars_max) {
    trace(trace_fatal, "ascdez", "too long %d:%.*s", count, code_chars_max, text);
    count = code_chars_max;
  }
  unsigned long value = 0;
  for (int i = 0; i < count && text[i]; i++) {
    // Code characters reach 33 + 127 = 160; where plain char is signed, those from 128 up would be
    // negative and fail the range test.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < code_zero || c > code_top) {
      trace(trace_serious, "ascdez", "range %.*s", count, text);
      return 0;
    }
    value = value << code_bits | (c - code_zero);
  }
  return value;
}

// Above the limit the remainder below 1024 is lost: 2098000 becomes 1048576 + 2048 = 1050624,
// which sizevalue turns back into 2097152.
uint32_t sizecode(uint32_t size) {
  return size <= sizecode_limit ? size : sizecode_limit + size / 1024;
}

// Multiplies in 64 bits, since a large code would overflow 32.
uint64_t sizevalue(uint32_t code) {
  return code <= sizecode_limit ? code : uint64_t{code - sizecode_limit} * 1024;
}
