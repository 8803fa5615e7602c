// Test support: YAPP packets as a user's terminal program builds them (the
// control byte, the second byte, the data) and the data blocks of a file.
#pragma once
#include <string>

inline std::string yapp_packet(int control, int second, const std::string& data = "") {
  return std::string{static_cast<char>(control), static_cast<char>(second)} + data;
}

// The header HD: the name, the size and the file time (8 hex digits, which
// switch the checksums on).
inline std::string yapp_header(const std::string& name, std::size_t size, const std::string& time = "00000000") {
  std::string fields = name + '\0' + std::to_string(size) + '\0' + time + '\0';
  return yapp_packet(1, static_cast<int>(fields.size()), fields);
}

// The DT packets of data in blocks of 256 bytes, each with its checksum.
inline std::string yapp_blocks(const std::string& data) {
  std::string blocks;
  for (std::size_t at = 0; at < data.size(); at += 256) {
    std::string d = data.substr(at, 256);
    unsigned sum = 0;
    for (unsigned char ch : d) sum += ch;
    blocks += yapp_packet(2, static_cast<int>(d.size() & 0xFF), d) + static_cast<char>(sum & 0xFF);
  }
  return blocks;
}
