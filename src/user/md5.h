// MD5 message digest (RFC 1321): incremental context, one-shot digest of a
// byte string and the 32-digit lower-case hexadecimal text that the MD5 login
// challenges and the MD5SUM command use. Also the hex text of any 16-byte
// digest (shared with MD2).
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

void md5(const void* data, std::size_t size, unsigned char digest[md_digest_size]);
// MD5 of the string as 32 lower-case hexadecimal digits.
void md5_hex(const char* text, char hex[md_hex_size]);

// The digest as 32 lower-case hexadecimal digits.
void md_hex(const unsigned char digest[md_digest_size], char hex[md_hex_size]);
