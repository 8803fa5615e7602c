// The property the proposal fuzz target checks, shared with the regression
// test that runs its corpus: a line accepted as a proposal has every field
// within its width, printable, a positive size and a lifetime of at most
// three digits, and the line we would send for it reads back the same; the
// same line read as the "FS" answer to one to five proposals gives only
// known answer codes with offsets for '!' alone; the block check of any
// line accepts its own text and no other check breaks it.
#pragma once
#include <cstring>
#include <string>
#include "forward/fbbframe.h"

namespace fuzz_proposal {

inline bool printable_field(const char* text, std::size_t size) {
  std::size_t n = strnlen(text, size);
  if (n == 0 || n == size) return false;
  for (std::size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(text[i]) <= ' ' || text[i] == 0x7f) return false;
  return true;
}

inline bool same(const proposal_t& a, const proposal_t& b) {
  return a.kind == b.kind && a.type == b.type && !std::strcmp(a.from, b.from) && !std::strcmp(a.at, b.at) &&
         !std::strcmp(a.to, b.to) && !std::strcmp(a.bid, b.bid) && a.size == b.size && a.lifetime == b.lifetime;
}

}  // namespace fuzz_proposal

inline const char* fbb_proposal_check(const char* line) {
  using namespace fuzz_proposal;
  proposal_t p;
  if (parse_proposal(line, p)) {
    if (!std::strchr("ABD", p.kind)) return "kind";
    if (static_cast<unsigned char>(p.type) <= ' ' || p.type == 0x7f) return "type not printable";
    if (!printable_field(p.from, sizeof p.from) || !printable_field(p.at, sizeof p.at) ||
        !printable_field(p.to, sizeof p.to) || !printable_field(p.bid, sizeof p.bid))
      return "field empty, too long or not printable";
    if (p.size <= 0 || p.lifetime < 0 || p.lifetime > 999) return "number out of range";
    proposal_t back;
    if (!parse_proposal(proposal_line(p, true).c_str(), back)) return "our line is refused";
    if (!same(p, back)) return "our line reads back otherwise";
  }
  for (int count = 1; count <= fbb_block_proposals; count++) {
    fbb_answer a[fbb_block_proposals];
    if (parse_answers(line, count, a)) continue;
    for (int i = 0; i < count; i++) {
      if (!std::strchr("!+HY-=ELNR", a[i].code)) return "unknown answer code";
      if (a[i].offset < 0 || (a[i].code != '!' && a[i].offset)) return "answer offset";
    }
  }
  for (bool d : {false, true}) {
    proposal_check check;
    check.add(line);
    if (check.verify(check.text(d).c_str(), d) != 1) return "own block check refused";
    int r = check.verify(line, d);
    if (r < -1 || r > 1) return "block check result";
  }
  return "";
}
