// MD2 message digest (RFC 1319): incremental context, one-shot digest of a
// byte string and the 32-digit lower-case hexadecimal text that the MD2 login
// challenges and the MD2SUM command use.
#pragma once
#include <cstddef>
#include "user/md5.h"   // md_digest_size, md_hex_size, md_hex

struct md2_ctx {
  unsigned char state[48];        // X: state, block, state xor block
  unsigned char checksum[16];
  unsigned char block[16];        // the unfinished block
  std::size_t used;               // bytes in block
};

void md2_init(md2_ctx& ctx);
void md2_update(md2_ctx& ctx, const void* data, std::size_t size);
void md2_final(md2_ctx& ctx, unsigned char digest[md_digest_size]);

void md2(const void* data, std::size_t size, unsigned char digest[md_digest_size]);
// MD2 of the string as 32 lower-case hexadecimal digits.
void md2_hex(const char* text, char hex[md_hex_size]);
