// MD2 message digest (RFC 1319): the incremental context (user/digest.h
// chooses between MD2 and MD5).
#pragma once
#include <cstddef>
#include "user/md5.h"   // md_digest_size

struct md2_ctx {
  unsigned char state[48];        // X: state, block, state xor block
  unsigned char checksum[16];
  unsigned char block[16];        // the unfinished block
  std::size_t used;               // bytes in block
};

void md2_init(md2_ctx& ctx);
void md2_update(md2_ctx& ctx, const void* data, std::size_t size);
void md2_final(md2_ctx& ctx, unsigned char digest[md_digest_size]);
