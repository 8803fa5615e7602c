// CRC-16 of compressed transfers, binary mail parts and AutoBIN: polynomial
// 0x1021, most significant bit first, start value 0, no final inversion, in
// two update forms (X: CRC-16/XMODEM; S: the same register without the two
// trailing zero bytes). crcfile adds the bytes of a file.
#pragma once
#include <cstddef>
#include <cstdint>

// A running CRC. The LZHUF coder takes one as the observer of its output.
class crc16 {
 public:
  enum form_t : uint8_t { form_x, form_s };

  explicit crc16(form_t form) : form_(form) {}
  void add(uint8_t byte);
  void add(const void* data, std::size_t size);
  uint16_t value() const { return value_; }
  void reset() { value_ = 0; }

 private:
  form_t form_;
  uint16_t value_ = 0;
};

struct crc16x : crc16 {
  crc16x() : crc16(form_x) {}
};
struct crc16s : crc16 {
  crc16s() : crc16(form_s) {}
};

// Adds the bytes of the file from offset to its end, read in blocks of 1024
// bytes, yielding after each block. 0: done; 1: the file could not be opened
// or read (bytes read before a read error stay added).
int crcfile(crc16& crc, const char* name, long offset);
