// MD5 message digest (RFC 1321): the incremental context, and the digest
// sizes shared with MD2 (user/digest.h chooses between the two).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t md_digest_size = 16;            // bytes of an MD2 or MD5 digest
constexpr std::size_t md_hex_size = 2 * md_digest_size + 1;   // hex text with terminator

struct md5_ctx {
  uint32_t state[4];
  uint64_t length;                // bytes hashed so far
  unsigned char block[64];        // the unfinished block (length % 64 bytes)
};

void md5_init(md5_ctx& ctx);
void md5_update(md5_ctx& ctx, const void* data, std::size_t size);
void md5_final(md5_ctx& ctx, unsigned char digest[md_digest_size]);
