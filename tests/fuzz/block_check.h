// The property the compressed-block fuzz target checks, shared with the
// regression test that runs its corpus. The first input byte chooses the
// framing (bit 0 B1, bit 1 D, bit 2 block CRCs with B1) and whether the rest
// is a received stream (bit 3 clear) or a compressed file to frame (bit 3
// set); bytes 2 and 3 are the resume offset we asked for.
// - A received stream, fed byte by byte as from the link: the receiver ends
//   at most once, a failure carries its error text and stays a failure,
//   it hands out no more data than it was fed, keeps the title within its
//   width and takes no offset above the one asked for.
// - A file framed by our sender (from the offset asked, when it fits) is
//   received whole: done, the data and the resumed prefix give the file
//   again, and with B1 the announced and the computed CRC agree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "forward/fbbframe.h"

namespace fuzz_block {

constexpr const char* title = "Fuzzed mail";

inline const char* stream(const fbb_framing& f, long asked, const uint8_t* data, std::size_t size) {
  fbb_receiver rx(f, asked);
  std::size_t handed = 0;
  fbb_receiver::status st = fbb_receiver::more;
  for (std::size_t i = 0; i < size; i++) {
    fbb_receiver::status now = rx.feed(data[i]);
    if (st != fbb_receiver::more && now != st) return "status changed after the end";
    st = now;
    handed += rx.data().size();
    rx.data().clear();
    if (handed > i + 1) return "more data than fed";
  }
  if (st == fbb_receiver::failed && (!rx.error() || std::strncmp(rx.error(), "*** ", 4))) return "failure without text";
  if (st != fbb_receiver::failed && rx.error()) return "error text without failure";
  if (rx.title().size() > fbb_title_max) return "title too long";
  if (rx.offset() < 0 || rx.offset() > asked) return "offset not asked for";
  if (rx.offset() && (!f.b1 || rx.offset() < 6)) return "offset without B1 data";
  return "";
}

inline const char* roundtrip(const fbb_framing& f, long asked, const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> file(data, data + size), frame;
  long offset = f.b1 && asked >= 6 && static_cast<std::size_t>(asked) <= size + 2 ? asked : 0;
  if (fbb_frame(f, title, offset, file, frame)) return "own framing refused";
  fbb_receiver rx(f, offset);
  std::vector<uint8_t> got;
  fbb_receiver::status st = fbb_receiver::more;
  std::size_t i = 0;
  while (st == fbb_receiver::more && i < frame.size()) {
    st = rx.feed(frame[i++]);
    if (offset && rx.header_done() && got.empty()) {
      // the fragment continued, fed in after the header as the session does
      got.assign(file.begin(), file.begin() + (offset - 2));
      rx.resumed(got.data(), got.size());
    }
    got.insert(got.end(), rx.data().begin(), rx.data().end());
    rx.data().clear();
  }
  if (st != fbb_receiver::done) return rx.error() ? rx.error() : "own frame not ended";
  if (i != frame.size()) return "own frame ended early";
  if (rx.title() != title || rx.offset() != offset) return "header differs";
  if (got != file) return "data differs";
  if (f.b1 && rx.announced_crc() != rx.computed_crc()) return "file CRC differs";
  return "";
}

}  // namespace fuzz_block

inline const char* block_check(const uint8_t* data, std::size_t size) {
  if (size < 3) return "";
  fbb_framing f;
  f.b1 = data[0] & 1;
  f.d = data[0] & 2;
  f.blockcrc = f.b1 && (data[0] & 4);
  long asked = data[1] | data[2] << 8;
  if (data[0] & 8) return fuzz_block::roundtrip(f, asked, data + 3, size - 3);
  return fuzz_block::stream(f, asked, data + 3, size - 3);
}
