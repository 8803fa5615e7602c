// The property the expander fuzz target checks, shared with the regression
// test that runs the corpus: any bytes as a compressed file expand to exactly
// the stored length or fail with nothing kept, and the same bytes taken as a
// text compress and expand back unchanged. Needs an open coder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "forward/lzhuf.h"
#include "util/endian.h"

constexpr std::size_t lzh_check_text_max = 65536;   // longer inputs are only expanded

// Empty when the property holds, otherwise what broke.
inline const char* lzh_check(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> out;
  if (lzh_decode(data, size, out) == 0) {
    if (size < lzh_header_size || out.size() != get_le32(data)) return "length differs";
  } else if (!out.empty()) {
    return "output kept after failure";
  }
  if (size == 0 || size > lzh_check_text_max) return "";
  std::vector<uint8_t> packed, back;
  if (lzh_encode(data, size, packed) != 0) return "compression failed";
  if (lzh_decode(packed.data(), packed.size(), back) != 0) return "own stream refused";
  if (back != std::vector<uint8_t>(data, data + size)) return "round trip differs";
  return "";
}
