// MD2 (RFC 1319): 16-byte blocks through a 48-byte state and the substitution
// table built from the digits of pi; a running checksum is hashed as the last
// block after the padding (n bytes of value n, n from 1 to 16).
#include "user/md2.h"

#include <algorithm>
#include <cstring>

namespace {

// The permutation of 0..255 built from the digits of pi.
constexpr unsigned char pi_subst[256] = {
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

// Works on exactly one full block, which md2_update passes as ctx.block itself. That is sound
// because only checksum and state are written here.
void transform(md2_ctx& ctx, const unsigned char block[16]) {
  // The last checksum byte of the previous block seeds this one, so the checksum depends on block
  // order; for the first block it is 0.
  unsigned char last = ctx.checksum[15];
  for (int j = 0; j < 16; j++) {
    ctx.checksum[j] ^= pi_subst[block[j] ^ last];
    last = ctx.checksum[j];
  }
  // Must run before the rounds: the third part needs the first 16 state bytes as the previous
  // block left them.
  for (int j = 0; j < 16; j++) {
    ctx.state[16 + j] = block[j];
    ctx.state[32 + j] = static_cast<unsigned char>(ctx.state[16 + j] ^ ctx.state[j]);
  }
  unsigned t = 0;
  for (unsigned round = 0; round < 18; round++) {
    // Each new byte value picks the table entry for the next byte, and t carries on from the end
    // of one round into the next.
    for (unsigned char& x : ctx.state) t = x ^= pi_subst[t];
    // The mask keeps t a valid index into the 256 entries: 250 in round 17 gives 267, which wraps
    // to 11.
    t = (t + round) & 0xff;
  }
}

}  // namespace

void md2_init(md2_ctx& ctx) {
  std::memset(&ctx, 0, sizeof ctx);
}

void md2_update(md2_ctx& ctx, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size) {
    // used is below 16 on entry, so n is at least 1 and the loop ends. With 10 bytes held and 20
    // given, 6 complete a block and 14 stay for the next call.
    std::size_t n = std::min(size, 16 - ctx.used);
    std::memcpy(ctx.block + ctx.used, p, n);
    ctx.used += n;
    p += n;
    size -= n;
    if (ctx.used == 16) {
      transform(ctx, ctx.block);
      ctx.used = 0;
    }
  }
}

// Changes the context as it pads, so md2_init must come before the next message.
void md2_final(md2_ctx& ctx, unsigned char digest[md_digest_size]) {
  unsigned char pad[16];
  // used is 0 to 15, so padding is never empty: 13 bytes held get three bytes of value 3, none
  // held get a whole block of value 16.
  std::size_t n = 16 - ctx.used;
  std::memset(pad, static_cast<int>(n), n);
  md2_update(ctx, pad, n);
  unsigned char checksum[16];
  // Taken after the padding, which itself counts towards the checksum. The block is empty again by
  // now, so these 16 bytes are hashed at once.
  std::memcpy(checksum, ctx.checksum, sizeof checksum);
  md2_update(ctx, checksum, sizeof checksum);
  std::memcpy(digest, ctx.state, md_digest_size);
}
