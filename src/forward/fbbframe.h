// The pieces of the FBB forward protocol that work on text and bytes alone:
// proposal lines and their block check, the "FS" answer line, and the
// framing of a compressed mail (header, data blocks, end check, the B1 CRC
// and the resume from an offset) in both directions.
//
// Compressed mail on the link:
//   0x01 n title 0x00 offset(%6ld) 0x00     n counts title, offset text, both zeros
//   0x02 len data [crc lo hi]              len 0 means 256; crc with block CRCs
//   0x04 check                             sum byte, or form S CRC lo hi (D without B1)
// B1 data begin with the form X CRC (lo, hi) of the compressed file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "forward/crc16.h"

constexpr int fbb_block_proposals = 5;       // proposals in one block
constexpr std::size_t fbb_proposal_max = 100;   // characters of a received proposal line
constexpr std::size_t fbb_block_data = 250;  // data bytes we put into one block
constexpr std::size_t fbb_title_max = 80;
constexpr int fbb_offset_digits = 10;        // longest offset text accepted

// One proposal line: "FA"/"FB"/"FD" type from @address to BID size [lifetime].
struct proposal_t {
  char kind = 0;          // 'A', 'B' or 'D'
  char type = 0;
  char from[7] = "";
  char at[40] = "";
  char to[9] = "";
  char bid[13] = "";
  long size = 0;
  int lifetime = 0;       // 0: none
};
// 1 when the line is a valid proposal (type, sender, destination, BID and a
// non-zero size present, every field within its width).
int parse_proposal(const char* line, proposal_t& out);
// The line for a proposal; with D the kind is 'D' and a lifetime is added.
std::string proposal_line(const proposal_t& p, bool d);

// The check of a proposal block: each line with a CR added to an 8-bit sum
// and to a form S CRC.
struct proposal_check {
  uint8_t sum = 0;
  crc16s crc;
  void add(const std::string& line);
  // " XX" (two's complement of the sum) or, with D, " LLHH" (the CRC).
  std::string text(bool d) const;
  // Checks the text after "F>": 1 right, 0 wrong, -1 missing.
  int verify(const char* after, bool d) const;
};

// An answer character of an "FS" line with its offset ('!' or 'A').
struct fbb_answer {
  char code;
  long offset;
};
// Splits an "FS " line into count answers. Null on success, else the error
// text to send.
const char* parse_answers(const char* line, int count, fbb_answer* out);

struct fbb_framing {
  bool b1 = false;        // 2-byte CRC in front, resume possible
  bool d = false;         // partner announced D
  bool blockcrc = false;  // per-block CRCs (partner announced B1 and D1)
};

// Frames a compressed file (length field and stream) for sending from
// offset (B1 data position, 0 for all). 0 on success, 1 when the offset
// does not fit the data.
int fbb_frame(const fbb_framing& f, const char* title, long offset, const std::vector<uint8_t>& lzh,
              std::vector<uint8_t>& out);

// Receives one compressed mail byte by byte. resume_from: the offset we
// asked for (0: none); prefix: the B1 data already stored (from its third
// byte on), fed into the file CRC when the partner resumes.
class fbb_receiver {
 public:
  enum status { more, done, failed };
  fbb_receiver(const fbb_framing& f, long resume_from) : f_(f), asked_(resume_from) {}
  // The bytes of a fragment that the partner's offset continues (B1 data
  // from the third byte on, offset - 2 of them): fed into the file CRC.
  void resumed(const uint8_t* data, std::size_t n) { filecrc_.add(data, n); }
  status feed(uint8_t byte);
  const char* error() const { return error_; }
  const std::string& title() const { return title_; }
  long offset() const { return offset_; }
  bool header_done() const { return state_ > st_offset; }
  // data to append to the fragment since the last take (B1: without the
  // CRC, nor the length when resuming)
  std::vector<uint8_t>& data() { return data_; }
  // B1: the CRC the sender announced and the one computed
  uint16_t announced_crc() const { return announced_; }
  uint16_t computed_crc() const { return filecrc_.value(); }

 private:
  enum state_t { st_start, st_hlen, st_title, st_offset, st_block, st_blen, st_bdata, st_bcrc, st_check, st_end };
  status fail(const char* text) {
    error_ = text;
    state_ = st_end;
    return failed;
  }
  void data_byte(uint8_t b);
  fbb_framing f_;
  long asked_;
  state_t state_ = st_start;
  int hleft_ = 0;
  std::string title_, offtext_;
  long offset_ = 0;
  int bleft_ = 0, crcleft_ = 0, checkleft_ = 0;
  uint16_t blockcrc_rx_ = 0, check_rx_ = 0;
  crc16x blockcrc_, filecrc_;
  crc16s framecrc_;
  uint8_t sum_ = 0;
  long position_ = 0;     // B1 data bytes of this transfer so far
  uint16_t announced_ = 0;
  std::vector<uint8_t> data_;
  const char* error_ = nullptr;
};
