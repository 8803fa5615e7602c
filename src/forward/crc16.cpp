// CRC-16 (polynomial 0x1021): the 256-entry table, the two update forms and
// crcfile, which feeds a file through a CRC in task-owned 1024-byte blocks.
#include "forward/crc16.h"
#include <array>
#include <cstdio>
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/task.h"

namespace {

constexpr std::size_t crcfile_block = 1024;

// Entry i: the CRC of byte i shifted into the top of the 16-bit register.
constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    t[i] = static_cast<uint16_t>(crc);
  }
  return t;
}
constexpr std::array<uint16_t, 256> table = make_table();
static_assert(table[1] == 0x1021 && table[255] == 0x1EF0);

inline uint16_t step_x(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ b]);
}
inline uint16_t step_s(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>(((crc << 8) | b) ^ table[crc >> 8]);
}

}  // namespace

void crc16::add(uint8_t byte) {
  value_ = form_ == form_x ? step_x(value_, byte) : step_s(value_, byte);
}

void crc16::add(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = value_;
  if (form_ == form_x)
    for (std::size_t i = 0; i < size; i++) crc = step_x(crc, p[i]);
  else
    for (std::size_t i = 0; i < size; i++) crc = step_s(crc, p[i]);
  value_ = crc;
}

int crcfile(crc16& crc, const char* name, long offset) {
  t_setfunc("crcfile");
  if (offset < 0) return 1;
  FILE* f = s_fopen(name, "srb");
  if (!f) return 1;
  auto* block = static_cast<uint8_t*>(t_malloc(crcfile_block, "crcf"));
  int rc = block && std::fseek(f, offset, SEEK_SET) == 0 ? 0 : 1;
  while (rc == 0) {
    std::size_t n = std::fread(block, 1, crcfile_block, f);
    crc.add(block, n);
    if (n < crcfile_block) {
      if (std::ferror(f)) rc = 1;
      break;
    }
    t_yield(y_slice);
  }
  if (block) t_free(block);
  s_fclose(f);
  return rc;
}
