// The system identifier (SID) of forward sessions: the bracketed line
// "[name-version-features$]" with an optional password item after "] ",
// read into a feature set and written for both forms (calling: we answer
// the call and announce everything; answering: we called and echo what the
// partner announced).
#pragma once
#include <cstddef>
#include <cstdint>

// Feature set: bit n for letter 'A' + n, plus "B1".."B4" and "D1".."D4".
constexpr uint32_t sid_bit(char letter) { return 1u << (letter - 'A'); }
constexpr uint32_t sid_b1 = 1u << 26, sid_d1 = 1u << 27;

// peertype values
constexpr int peer_korven = 0, peer_thebox = 2, peer_other = 8;

constexpr std::size_t sid_line_max = 118;   // characters of a line read as SID

struct sid_t {
  uint32_t features = 0;
  int peertype = peer_other;
  int peerversion = 0;
  const char* password = nullptr;   // the item after "] " inside the parsed line, or null
};

// Parses one received line (leading '>' skipped): 1 when it is a SID, 0
// otherwise (out untouched then). The password item points into line.
int sidparse(const char* line, sid_t& out);

// Our SID: "[Varnuma-1.03-" + letters + "$]". calling: the full set;
// otherwise the letters the partner announced that we use (H always).
// Writes at most size - 1 characters and returns the length.
std::size_t sidtext(bool calling, uint32_t partner, char* out, std::size_t size);
