// The telnet side of a TCP channel (RFC 854): options the peer offers or asks
// for are refused and removed from the data, other commands are dropped,
// IAC IAC is the data byte 0xFF; outgoing 0xFF is doubled. Nothing else is
// changed, so that binary data passes both ways. The one option the mailbox
// offers itself is ECHO, while a password is read.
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
  // While a password is read the mailbox offers to echo (IAC WILL ECHO) and
  // echoes nothing, so the peer's program shows nothing either; IAC WONT ECHO
  // gives the echo back. The peer's DO ECHO or DONT ECHO answers need no reply.
  void offer_echo(bool on, std::vector<uint8_t>& out);

 private:
  enum class state : uint8_t { data, iac, option, sub, sub_iac };
  state state_ = state::data;
  uint8_t command_ = 0;
  std::bitset<256> refused_will_, refused_do_;   // answered once each
  bool echo_offered_ = false;
};
