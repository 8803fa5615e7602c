// MD2 and MD5: the test suites of RFC 1319 and RFC 1321, the padding
// boundaries of MD5, and incremental hashing in pieces against the digest of
// the whole (block boundaries inside and between the pieces).
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "user/digest.h"

namespace {

struct vector_case {
  std::string text;
  const char* md2;
  const char* md5;
};

const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// The suites of both RFCs use the same seven messages.
const vector_case rfc_suite[] = {
    {"", "8350e5a3e24c153df2275c9f80692773", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {alnum, "da33def2a42df13975352846c30338cd", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {digits80, "d5976f79d83d3a0dc9806c3c66f3efd8", "57edf4a22be3c955ac49da2e2107b67a"},
};

// The digest of data fed in pieces of the given size (0: all at once), as hex.
std::string digest_hex(int kind, const std::string& data, std::size_t piece = 0) {
  md_ctx ctx;
  md_init(ctx, kind);
  if (!piece) piece = data.size() + 1;
  for (std::size_t at = 0; at < data.size(); at += piece)
    md_update(ctx, data.data() + at, std::min(piece, data.size() - at));
  unsigned char digest[md_digest_size];
  md_final(ctx, digest);
  char hex[md_hex_size];
  md_hex(digest, hex);
  return hex;
}

}  // namespace

TEST(MdDigest, Rfc1319Suite) {
  for (const vector_case& c : rfc_suite) {
    char hex[md_hex_size];
    md_text_hex(2, c.text.c_str(), hex);
    EXPECT_STREQ(hex, c.md2) << '"' << c.text << '"';
  }
}

TEST(MdDigest, Rfc1321Suite) {
  for (const vector_case& c : rfc_suite) {
    char hex[md_hex_size];
    md_text_hex(5, c.text.c_str(), hex);
    EXPECT_STREQ(hex, c.md5) << '"' << c.text << '"';
  }
}

// Messages whose padding just fits, just misses or fills a whole block.
TEST(MdDigest, Md5PaddingBoundaries) {
  const struct {
    std::size_t length;
    const char* md5;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"}, {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_hex(5, std::string(c.length, 'a')), c.md5) << c.length << " bytes";
  }
}

// Bytes of every value, fed in pieces of 1 to 70 bytes, give the digest of the whole.
TEST(MdDigest, PiecewiseEqualsWhole) {
  std::string data;
  for (int i = 0; i < 300; i++) data.push_back(static_cast<char>(i * 37 + 11));
  for (int kind : {2, 5}) {
    std::string whole = digest_hex(kind, data);
    for (std::size_t piece : {1, 3, 15, 16, 17, 63, 64, 70})
      EXPECT_EQ(digest_hex(kind, data, piece), whole) << "MD" << kind << " in pieces of " << piece;
  }
}
