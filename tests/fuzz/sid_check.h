// The property the SID fuzz target checks, shared with the regression test
// that runs its corpus: any line read as a SID gives only known feature bits,
// a known peer type, a two-digit version and a password item inside the
// line; the answering SID we build from what was announced is itself a SID
// without password item that announces exactly the letters we use of it.
#pragma once
#include <cstring>
#include "forward/sid.h"

inline const char* sid_check(const char* line) {
  sid_t sid;
  if (!sidparse(line, sid)) return "";
  constexpr uint32_t letters = (1u << 26) - 1;
  if (sid.features & ~(letters | sid_b1 | sid_d1)) return "unknown feature bit";
  if (sid.peertype != peer_korven && sid.peertype != peer_thebox && sid.peertype != peer_other)
    return "unknown peer type";
  if (sid.peerversion < 0 || sid.peerversion > 99) return "version out of range";
  if (sid.password && (sid.password < line || sid.password > line + std::strlen(line)))
    return "password item outside the line";
  char answer[64];
  std::size_t n = sidtext(false, sid.features, answer, sizeof answer);
  if (n != std::strlen(answer) || n + 1 >= sizeof answer) return "answer length";
  uint32_t used = sid_bit('H');
  for (char c : {'A', 'B', 'D', 'F', 'M', 'R', 'W'}) used |= sid.features & sid_bit(c);
  if (used & sid_bit('B')) used |= sid.features & sid_b1;
  if (used & sid_bit('D')) used |= sid.features & sid_d1;
  sid_t back;
  if (!sidparse(answer, back)) return "our answer is no SID";
  if (back.password) return "our answer carries a password item";
  if (back.features != used) return "our answer announces other features";
  return "";
}
