// The telnet side of a TCP channel (RFC 854): options the peer offers or asks
// for are refused and removed from the data, other commands are dropped,
// IAC IAC is the data byte 0xFF; outgoing 0xFF is doubled. Nothing else is
// changed, so that binary data passes both ways.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

class telnet_codec {
 public:
  // Data bytes of in are appended to data, answers to the peer to reply.
  void decode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& data,
              std::vector<uint8_t>& reply);
  static void encode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& out);

 private:
  enum class state : uint8_t { data, iac, option, sub, sub_iac };
  state state_ = state::data;
  uint8_t command_ = 0;
  std::bitset<256> refused_will_, refused_do_;   // answered once each
};
