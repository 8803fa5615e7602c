// The fragment files of partly received compressed mails (B1 resume):
// fwd/fbb/<partner>NN.lhb, a 127-byte header with the signs, the version and
// the BID, then the B1 data from its third byte on; their names, the header
// and the search for the fragment that a new proposal continues.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t fragment_header = 127;
constexpr int fragment_names = 98;   // numbers 01..98 for new fragments

// "fwd/fbb/<call>NN.lhb" of the current session's partner, lower case.
std::string fragment_name(int nn);
// The header of a new fragment of this BID.
void fragment_head(uint8_t* header, const char* bid);
// fbb:check_fragment: the resume offset and number of a stored fragment of
// this BID from the current partner; stale, short and damaged fragments
// met on the way are deleted. False when there is none.
bool check_fragment(const char* bid, long& offset, int& nn);
