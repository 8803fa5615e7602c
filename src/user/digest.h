// MD2 or MD5 chosen by its number (2 or 5, as the MD2 and MD5 logins and the
// MD2SUM and MD5SUM commands name them): one incremental context over either
// algorithm, the hex digest of a text, and the hex text of any 16-byte digest.
#pragma once
#include <cstddef>
#include "user/md2.h"
#include "user/md5.h"

struct md_ctx {
  int kind;           // 2: MD2, otherwise MD5
  md2_ctx md2;
  md5_ctx md5;
};

void md_init(md_ctx& ctx, int kind);
void md_update(md_ctx& ctx, const void* data, std::size_t size);
void md_final(md_ctx& ctx, unsigned char digest[md_digest_size]);

// The digest of the string as 32 lower-case hexadecimal digits.
void md_text_hex(int kind, const char* text, char hex[md_hex_size]);
// The digest as 32 lower-case hexadecimal digits.
void md_hex(const unsigned char digest[md_digest_size], char hex[md_hex_size]);
