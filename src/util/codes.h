// The compact number encodings of the index records: code characters (7 bits
// per character as the byte 33 + value, most significant first) and the size
// code (sizes above 1 MiB counted in kilobytes).
#pragma once
#include <cstdint>

constexpr int code_chars_max = 9;
constexpr uint32_t sizecode_limit = 1048576;

const char* dezasc(unsigned long number, int count);   // count characters, static buffer
unsigned long ascdez(const char* text, int count);    // 0 on a character out of range
uint32_t sizecode(uint32_t size);
uint64_t sizevalue(uint32_t code);
