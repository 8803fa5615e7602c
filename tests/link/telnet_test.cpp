// Telnet decoding: data, doubled 0xFF, option requests refused once, other
// commands and subnegotiations removed, sequences split across reads; the
// echo offered while a password is read.
#include <gtest/gtest.h>
#include <string>
#include "link/telnet.h"

namespace {
std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
}  // namespace

TEST(Telnet, Decode) {
  struct row {
    std::string in, data, reply;
  } rows[] = {
      {"plain\r\n", "plain\r\n", ""},
      {"a\xff\xff" "b", "a\xff" "b", ""},                             // IAC IAC is 0xFF
      {"\xff\xfd\x18x", "x", "\xff\xfc\x18"},                         // DO -> WONT
      {"\xff\xfb\x01x", "x", "\xff\xfe\x01"},                         // WILL -> DONT
      {"\xff\xfc\x01\xff\xfe\x01x", "x", ""},                         // WONT, DONT: no answer
      {"\xff\xfb\x01\xff\xfb\x01x", "x", "\xff\xfe\x01"},             // answered once
      {std::string("\xff\xfa\x18\x00\xff\xff" "abc\xff\xf0z", 12), "z", ""},   // subnegotiation
      {"\xff\xf1\xff\xf9\xff\xf6q", "q", ""},                         // NOP, GA, AYT
  };
  for (const auto& r : rows) {
    for (bool split : {false, true}) {
      telnet_codec codec;
      std::vector<uint8_t> data, reply;
      const auto* in = reinterpret_cast<const uint8_t*>(r.in.data());
      if (split)
        for (std::size_t i = 0; i < r.in.size(); i++) codec.decode(in + i, 1, data, reply);
      else
        codec.decode(in, r.in.size(), data, reply);
      EXPECT_EQ(bytes(data), r.data) << r.in << (split ? " split" : "");
      EXPECT_EQ(bytes(reply), r.reply) << r.in;
    }
  }
}

TEST(Telnet, EncodeDoublesOnlyIac) {
  std::vector<uint8_t> out;
  const uint8_t in[] = {0, 13, 10, 0xFE, 0xFF, 'a'};
  telnet_codec::encode(in, sizeof in, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 13, 10, 0xFE, 0xFF, 0xFF, 'a'}));
}

TEST(Telnet, EchoOfferedForAPasswordAndTakenBack) {
  telnet_codec codec;
  std::vector<uint8_t> out, data, reply;
  codec.offer_echo(true, out);
  EXPECT_EQ(bytes(out), "\xff\xfb\x01");   // WILL ECHO
  const std::string agreed = "\xff\xfd\x01pw";   // DO ECHO: the answer to the offer
  codec.decode(reinterpret_cast<const uint8_t*>(agreed.data()), agreed.size(), data, reply);
  EXPECT_EQ(bytes(data), "pw");
  EXPECT_EQ(bytes(reply), "");
  out.clear();
  codec.offer_echo(false, out);
  EXPECT_EQ(bytes(out), "\xff\xfc\x01");   // WONT ECHO
  const std::string later = "\xff\xfe\x01\xff\xfd\x01";   // DONT ECHO, then DO ECHO again
  codec.decode(reinterpret_cast<const uint8_t*>(later.data()), later.size(), data, reply);
  EXPECT_EQ(bytes(reply), "\xff\xfc\x01");   // refused once the offer is over
}
