// The LZHUF coder of compressed forwarding: LZSS string matching (2048-byte
// window, matches of 3 to 60 bytes) with adaptive Huffman coding, in memory
// and on files. One coder at a time in the whole mailbox (lock "huffman"),
// opened by a task with lzh_open and released with lzh_close.
//
// Compressed file:
//   OFFSET SIZE FIELD
//   0      4    length of the uncompressed text, uint32 little-endian
//   4      rest LZHUF bit stream, most significant bit first, zero-padded
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class crc16;

constexpr std::size_t lzh_header_size = 4;
constexpr uint32_t lzh_max_length = 10000000;   // longest text the expander accepts

// Takes the lock "huffman" (waiting while another task holds it) and the
// coder's working memory from the calling task. The observer (or null) is
// given every byte the coder writes. 0: ready; 1: the coder failed (lock or
// memory not to be had) and every operation until lzh_close returns 1. Call
// lzh_close in both cases.
int lzh_open(crc16* observer);
// Frees the working memory and releases "huffman"; nothing when the calling
// task has no coder open.
void lzh_close();

// Compresses size bytes (at least 1; the length field takes up to 2^32 - 1)
// to out: length field and stream. 0 on success, 1 on failure (out is then
// empty).
[[nodiscard]] int lzh_encode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);
// Expands a compressed file in memory to out. 1 for a stored length of 0 or
// above lzh_max_length, a truncated or garbled stream or one that codes more
// or less than the stored length (out is then empty); out never grows beyond
// the stored length. Bytes after the end of the text are ignored.
[[nodiscard]] int lzh_decode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);

// The same on files, opened through the shared file layer ("srb" and "swb").
// The source of lzh_decode_file is read from the byte offset on. A target
// that was not written completely is deleted. 0 on success, 1 on failure.
[[nodiscard]] int lzh_encode_file(const char* source, const char* target);
[[nodiscard]] int lzh_decode_file(const char* source, const char* target, long offset);
