// MD5 (RFC 1321): 64-byte blocks, four rounds of 16 steps over a 128-bit
// state, padding with 0x80, zeros and the bit length (little-endian).
#include "user/md5.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// T[i] = floor(|sin(i + 1)| * 2^32); double precision gives every value exactly.
const std::array<uint32_t, 64>& sine_table() {
  // Built once, on the first call; later calls return the same table.
  static const std::array<uint32_t, 64> table = [] {
    std::array<uint32_t, 64> t{};
    for (int i = 0; i < 64; i++)
      t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    return t;
  }();
  return table;
}

// Left rotations per round, four per round, used in turn.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, since a shift by 32 is undefined; the values in shifts run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Building the word byte by byte gives the same result on any host byte order, and p needs no
// alignment.
inline uint32_t get_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void transform(uint32_t state[4], const unsigned char block[64]) {
  const std::array<uint32_t, 64>& t = sine_table();
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = get_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int k;
    // Each round reads all 16 words once, in its own order. In round 1, i = 16 gives k = 81 % 16 =
    // 1 and i = 17 gives 86 % 16 = 6.
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (1 + 5 * i) % 16; break;
      case 2: f = b ^ c ^ d; k = (5 + 3 * i) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // Computed before the registers move along, because it needs the old a and b.
    uint32_t next = b + rotl(a + f + x[k] + t[i], shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_init(md5_ctx& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.length = 0;
}

void md5_update(md5_ctx& ctx, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Read before length grows: the fill of the block is not stored but follows from the bytes
  // hashed so far.
  std::size_t used = ctx.length % 64;
  ctx.length += size;
  while (size) {
    std::size_t n = std::min(size, 64 - used);
    std::memcpy(ctx.block + used, p, n);
    used += n;
    p += n;
    size -= n;
    if (used == 64) {
      transform(ctx.state, ctx.block);
      used = 0;
    }
  }
}

void md5_final(md5_ctx& ctx, unsigned char digest[md_digest_size]) {
  // Saved first, because the md5_update calls below also raise length and the padding must not be
  // counted.
  uint64_t bits = ctx.length * 8;
  static const unsigned char pad[64] = {0x80};
  std::size_t used = ctx.length % 64;
  // Fills up to byte 56 of a block so that the 8 length bytes end it. With 3 bytes held it adds
  // 53; with 60 held it adds 60, running into a further block. The most is 64, for 56 held, which
  // is the size of pad.
  md5_update(ctx, pad, used < 56 ? 56 - used : 120 - used);
  unsigned char tail[8];
  for (int i = 0; i < 8; i++) tail[i] = static_cast<unsigned char>(bits >> (8 * i));
  md5_update(ctx, tail, sizeof tail);
  for (int i = 0; i < 4; i++) put_le32(digest + 4 * i, ctx.state[i]);
}
