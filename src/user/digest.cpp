// The digest by number: hands each call to MD2 or MD5, and writes digests as
// hexadecimal text.
#include "user/digest.h"
#include <cstring>

// Each digest must run md_init, md_update, md_final in that order on one context, because the kind
// stored by md_init selects the algorithm in the later calls; md_text_hex does the whole sequence
// for a string.
void md_init(md_ctx& ctx, int kind) {
  ctx.kind = kind;
  if (kind == 2)
    md2_init(ctx.md2);
  else
    md5_init(ctx.md5);
}

void md_update(md_ctx& ctx, const void* data, std::size_t size) {
  if (ctx.kind == 2)
    md2_update(ctx.md2, data, size);
  else
    md5_update(ctx.md5, data, size);
}

void md_final(md_ctx& ctx, unsigned char digest[md_digest_size]) {
  if (ctx.kind == 2)
    md2_final(ctx.md2, digest);
  else
    md5_final(ctx.md5, digest);
}

void md_text_hex(int kind, const char* text, char hex[md_hex_size]) {
  md_ctx ctx;
  md_init(ctx, kind);
  md_update(ctx, text, std::strlen(text));
  unsigned char digest[md_digest_size];
  md_final(ctx, digest);
  md_hex(digest, hex);
}

void md_hex(const unsigned char digest[md_digest_size], char hex[md_hex_size]) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < md_digest_size; i++) {
    // The high half of a byte comes first, so 0x3f gives "3f"; the terminator then follows the
    // last pair.
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
  hex[2 * md_digest_size] = 0;
}
