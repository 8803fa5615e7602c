// Proposal lines, block checks, answers and the compressed-mail framing of
// the FBB protocol (see fbbframe.h).
#include "forward/fbbframe.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts FBB proposal and answer lines to and from records and wraps compressed mail in checked
// blocks. fbb_frame builds a whole transfer in memory, while fbb_receiver::feed unwraps one byte
// by byte through a state machine; both run matching sums and CRCs over the bytes in the same
// order, so a change to one needs its counterpart in the other. On a resume, resumed() must come
// after the header and before the first data byte, because the file CRC depends on byte order. The
// B1 file CRC is not compared here, only exposed through announced_crc and computed_crc.
constexpr long fbb_data_max = 16L * 1024 * 1024;   // B1 data bytes accepted for one mail

// The next space-separated word of at most max characters into out; false
// when there is none, it is longer or it holds a control character (which
// would end up in the BID database, the index and the R: lines).
bool word(const char*& p, char* out, std::size_t max) {
  while (*p == ' ') p++;
  std::size_t n = 0;
  while (p[n] && p[n] != ' ') {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(p[n]) < ' ' || p[n] == 0x7f) return false;
    n++;
  }
  // Too long a word is refused, not cut, and p then stays at its start. out needs max + 1 bytes.
  if (n == 0 || n > max) return false;
  std::memcpy(out, p, n);
  out[n] = 0;
  p += n;
  return true;
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Two hex digits at p, or -1.
int hexbyte(const char* p) {
  int hi = hexval(p[0]);
  // p[1] is read only after a valid first digit, so a string that ends at p[0] is not overrun.
  int lo = hi < 0 ? -1 : hexval(p[1]);
  return lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

// Fills a local record and copies it to out only at the end, so a refused line leaves out
// untouched. "FB P AA BB CC 12_AA 1500 7" gives at BB, to CC, size 1500 and lifetime 7.
int parse_proposal(const char* line, proposal_t& out) {
  if (line[0] != 'F' || (line[1] != 'A' && line[1] != 'B' && line[1] != 'D') || line[2] != ' ') return 0;
  proposal_t p;
  p.kind = line[1];
  const char* r = line + 3;
  char type[2], size[11], life[4];
  if (!word(r, type, 1) || !word(r, p.from, 6) || !word(r, p.at, 39) || !word(r, p.to, 8) ||
      !word(r, p.bid, 12) || !word(r, size, 10) || !all_digits(size))
    return 0;
  p.type = type[0];
  p.size = std::strtol(size, nullptr, 10);
  while (*r == ' ') r++;
  if (*r) {
    if (!word(r, life, 3) || !all_digits(life)) return 0;
    p.lifetime = std::atoi(life);
    while (*r == ' ') r++;
    if (*r) return 0;
  }
  if (p.size <= 0) return 0;
  out = p;
  return 1;
}

std::string proposal_line(const proposal_t& p, bool d) {
  char line[160];
  int n = std::snprintf(line, sizeof line, "F%c %c %s %s %s %s %ld", p.kind, p.type, p.from, p.at, p.to, p.bid,
                        p.size);
  // snprintf returns the length it needed, even when it cut the text, so n is tested before it is
  // used as a position and subtracted.
  if (d && p.lifetime > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof line)
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %d", p.lifetime);
  return line;
}

// line comes without its CR, so 13 is added by hand. Both checks run together, which lets text and
// verify choose either one later.
void proposal_check::add(const std::string& line) {
  for (char c : line) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  sum = static_cast<uint8_t>(sum + 13);
  crc.add(line.data(), line.size());
  crc.add(static_cast<uint8_t>(13));
}

// The sum goes out negated so that both add up to zero: a sum of 0x4E is sent as B2, and 0x4E +
// 0xB2 = 0x100, which is 0 in eight bits.
std::string proposal_check::text(bool d) const {
  char t[8];
  if (d)
    std::snprintf(t, sizeof t, " %02X%02X", crc.value() & 0xFF, crc.value() >> 8);
  else
    std::snprintf(t, sizeof t, " %02X", static_cast<uint8_t>(-sum));
  return t;
}

int proposal_check::verify(const char* after, bool d) const {
  while (*after == ' ') after++;
  if (!*after) return -1;
  int a = hexbyte(after);
  if (a < 0) return 0;
  if (!d) return static_cast<uint8_t>(sum + a) == 0 ? 1 : 0;
  int b = hexbyte(after + 2);
  // The low byte comes first: "3412" gives a = 0x34 and b = 0x12, compared as 0x1234.
  return b >= 0 && (a | b << 8) == crc.value() ? 1 : 0;
}

// out must hold count entries, and those before a faulty character are already written when an
// error returns. With count 3, "FS +A120-" gives '+', then '!' with offset 120, then '-'; anything
// after the last answer is ignored.
const char* parse_answers(const char* line, int count, fbb_answer* out) {
  if (std::strncmp(line, "FS ", 3) != 0) return "*** status prompt invalid";
  const char* p = line + 3;
  for (int i = 0; i < count; i++) {
    char c = *p;
    if (!c) return "*** fbbstatus too short";
    p++;
    out[i] = {c, 0};
    // An 'A' counts as an offset only with a digit behind it; alone it falls through to the check
    // below and is refused. '!' without digits means offset 0.
    if (c == '!' || (c == 'A' && *p >= '0' && *p <= '9')) {
      int digits = 0;
      long v = 0;
      while (*p >= '0' && *p <= '9') {
        if (++digits > fbb_offset_digits) return "*** invalid fbbstatus character";
        v = v * 10 + (*p++ - '0');
      }
      out[i] = {'!', v};
      continue;
    }
    if (!std::strchr("+HY-=ELNR", c)) return "*** invalid fbbstatus character";
  }
  return nullptr;
}

int fbb_frame(const fbb_framing& f, const char* title, long offset, const std::vector<uint8_t>& lzh,
              std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> data;
  std::size_t tlen = std::strlen(title);
  if (tlen > fbb_title_max) tlen = fbb_title_max;
  if (f.b1) {
    crc16x crc;
    if (f.d) crc.add(title, tlen);
    crc.add(lzh.data(), lzh.size());
    data.push_back(static_cast<uint8_t>(crc.value() & 0xFF));
    data.push_back(static_cast<uint8_t>(crc.value() >> 8));
  } else if (offset) {
    return 1;
  }
  data.insert(data.end(), lzh.begin(), lzh.end());
  if (offset) {
    // The first six bytes, CRC and length, are sent again on a resume. With 1000 data bytes and
    // offset 400, positions 6 to 399 are dropped and 606 bytes go out. An offset equal to the data
    // size leaves just those six.
    if (offset < 6 || static_cast<std::size_t>(offset) > data.size()) return 1;
    data.erase(data.begin() + 6, data.begin() + offset);
  }
  char offtext[16];
  std::snprintf(offtext, sizeof offtext, "%6ld", offset);
  std::size_t olen = std::strlen(offtext);
  out.push_back(0x01);
  out.push_back(static_cast<uint8_t>(tlen + olen + 2));
  crc16s framecrc;
  out.insert(out.end(), title, title + tlen);
  out.push_back(0);
  out.insert(out.end(), offtext, offtext + olen);
  out.push_back(0);
  framecrc.add(out.data() + 2, out.size() - 2);
  uint8_t sum = 0;
  for (std::size_t at = 0; at < data.size(); at += fbb_block_data) {
    std::size_t n = data.size() - at < fbb_block_data ? data.size() - at : fbb_block_data;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(n));
    crc16x block;
    for (std::size_t i = 0; i < n; i++) {
      uint8_t b = data[at + i];
      out.push_back(b);
      sum = static_cast<uint8_t>(sum + b);
      block.add(b);
      framecrc.add(b);
    }
    if (f.blockcrc) {
      out.push_back(static_cast<uint8_t>(block.value() & 0xFF));
      out.push_back(static_cast<uint8_t>(block.value() >> 8));
    }
  }
  out.push_back(0x04);
  if (f.d && !f.b1) {
    out.push_back(static_cast<uint8_t>(framecrc.value() & 0xFF));
    out.push_back(static_cast<uint8_t>(framecrc.value() >> 8));
  } else {
    out.push_back(static_cast<uint8_t>(-sum));
  }
  return 0;
}

void fbb_receiver::data_byte(uint8_t b) {
  sum_ = static_cast<uint8_t>(sum_ + b);
  framecrc_.add(b);
  long at = position_++;
  if (f_.b1 && at < 2) {
    announced_ = static_cast<uint16_t>(at == 0 ? b : announced_ | b << 8);
    return;
  }
  // These bytes still count in sum_ and framecrc_ above, since the sender added them there; only
  // the file CRC and data_ leave them out.
  if (f_.b1 && offset_ && at < 6) return;   // the length again: the fragment has it
  filecrc_.add(b);
  data_.push_back(b);
}

fbb_receiver::status fbb_receiver::feed(uint8_t b) {
  switch (state_) {
    case st_start:
      if (b != 0x01) return fail("*** not recvd start block-id");
      state_ = st_hlen;
      return more;
    case st_hlen:
      if (b < 2) return fail("*** invalid header");
      hleft_ = b;
      state_ = st_title;
      return more;
    case st_title:
      framecrc_.add(b);
      if (--hleft_ == 0) return fail("*** invalid header");
      if (b == 0) {
        state_ = st_offset;
      } else {
        if (title_.size() >= fbb_title_max) return fail("*** invalid header");
        title_ += static_cast<char>(b);
        if (f_.d && f_.b1) filecrc_.add(b);
      }
      return more;
    case st_offset: {
      framecrc_.add(b);
      --hleft_;
      if (b != 0) {
        if (hleft_ == 0) return fail("*** invalid header");
        if (b == ' ' && offtext_.empty()) return more;
        if (b < '0' || b > '9') return fail("*** invalid header");
        if (offtext_.size() >= static_cast<std::size_t>(fbb_offset_digits)) return fail("*** offset too long");
        offtext_ += static_cast<char>(b);
        return more;
      }
      if (hleft_ != 0) return fail("*** invalid header");
      long offset = offtext_.empty() ? 0 : std::strtol(offtext_.c_str(), nullptr, 10);
      // The partner may resume earlier than asked, never later, as the bytes between would be
      // lacking. Below 6 the repeated CRC and length would overlap the resumed data.
      if (offset > asked_ || (offset && (!f_.b1 || offset < 6))) return fail("*** Offset > filesize");
      offset_ = offset;   // only an offset we asked for is ever reported
      state_ = st_block;
      return more;
    }
    case st_block:
      if (b == 0x02) {
        state_ = st_blen;
      } else if (b == 0x04) {
        checkleft_ = f_.d && !f_.b1 ? 2 : 1;
        check_rx_ = 0;
        state_ = st_check;
      } else {
        return fail("*** rcvd invalid block-id");
      }
      return more;
    case st_blen:
      bleft_ = b ? b : 256;
      blockcrc_.reset();
      state_ = st_bdata;
      return more;
    case st_bdata:
      if (position_ >= fbb_data_max) return fail("*** file too long");
      data_byte(b);
      blockcrc_.add(b);
      if (--bleft_ == 0) {
        crcleft_ = f_.blockcrc ? 2 : 0;
        blockcrc_rx_ = 0;
        state_ = crcleft_ ? st_bcrc : st_block;
      }
      return more;
    case st_bcrc:
      blockcrc_rx_ = static_cast<uint16_t>(crcleft_ == 2 ? b : blockcrc_rx_ | b << 8);
      if (--crcleft_ == 0) {
        if (blockcrc_rx_ != blockcrc_.value()) return fail("*** block CRCfbb error");
        state_ = st_block;
      }
      return more;
    case st_check:
      // A two-byte CRC also passes through checkleft_ == 1, on its second byte, so the framing is
      // tested too; otherwise that byte would be taken for the sum.
      if (checkleft_ == 1 && !(f_.d && !f_.b1)) {
        state_ = st_end;
        if (static_cast<uint8_t>(sum_ + b) != 0) return fail("*** file checksum error");
        return done;
      }
      check_rx_ = static_cast<uint16_t>(checkleft_ == 2 ? b : check_rx_ | b << 8);
      if (--checkleft_ == 0) {
        state_ = st_end;
        if (check_rx_ != framecrc_.value()) return fail("*** file CRCthp error");
        return done;
      }
      return more;
    case st_end:
      // Bytes after the end change nothing and repeat the result.
      return error_ ? failed : done;
  }
  return failed;
}
