// SIDs of today's mailboxes, proposal lines and their checks, FS answers,
// and the compressed-mail framing against the frames a real FBB peer sent.
#include "forward/fbbframe.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "forward/sid.h"

namespace {
using bytes = std::vector<uint8_t>;
const std::string vectors = VARNUMA_SHARED_DIR "/vectors/fbb/";

// A file that can't be opened gives an empty vector and no error, so a missing vector file shows
// up later, as a failed size or status check.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// The bits are ORed together, so the order of the letters doesn't matter. Digits such as the 1 of
// B1 have no place here; the rows add sid_b1 and sid_d1 separately.
uint32_t letters(const char* s) {
  uint32_t f = 0;
  for (; *s; s++) f |= sid_bit(*s);
  return f;
}

TEST(Sid, FeatureSetsOfTodaysMailboxes) {
  // The version is the major number times ten plus the first minor digit: 7.0.10 gives 70, 3.00
  // gives 30, 1.03 gives 10, and the M of 2.0M is ignored. B2 and B12 must set sid_b1 just as B1
  // does, and text before or after the brackets must not disturb the result.
  struct row {
    const char* line;
    uint32_t features;
    int version;
  } rows[] = {
      {"[FBB-7.0.10-AB1FHMRX$]", letters("ABFHMRX") | sid_b1, 70},
      {"[BPQ-6.0.20.10-B1FIHJM$]", letters("BFIHJM") | sid_b1, 60},
      {"[BPQ-6.0.24.1-B12FWIHJM$]", letters("BFWIHJM") | sid_b1, 60},
      {"[JNOS-2.0M-B1FHIM$]", letters("BFHIM") | sid_b1, 20},
      {"[WL2K-5.0-B2FWIHJM$]", letters("BFWIHJM") | sid_b1, 50},
      {"[TNOS-3.00-FHIMW$]", letters("FHIMW"), 30},
      {">>[Varnuma-1.03-AB1D1FHMRW$]", letters("ABDFHMRW") | sid_b1 | sid_d1, 10},
      {"[THEBOX-1.9-BFHM$] 1234567890", letters("BFHM"), 19},
  };
  for (const row& r : rows) {
    sid_t sid;
    ASSERT_EQ(sidparse(r.line, sid), 1) << r.line;
    EXPECT_EQ(sid.features, r.features) << r.line;
    EXPECT_EQ(sid.peerversion, r.version) << r.line;
  }
  sid_t sid;
  ASSERT_EQ(sidparse("[THEBOX-1.9-BFHM$] 1234567890", sid), 1);
  EXPECT_EQ(sid.peertype, peer_thebox);
  // The pointer is asserted first, because EXPECT_STREQ on a null password would only report a
  // mismatch and not that no password was found.
  ASSERT_NE(sid.password, nullptr);
  EXPECT_STREQ(sid.password, "1234567890");
  // hex digits of a password item are no feature letters
  ASSERT_EQ(sidparse("[XYZ-1.0-FHM$] 0b1d2e", sid), 1);
  EXPECT_EQ(sid.features, letters("FHM"));
  EXPECT_EQ(sid.peertype, peer_other);
  ASSERT_EQ(sidparse("[KORVEN-2.1-HM$]", sid), 1);
  EXPECT_EQ(sid.peertype, peer_korven);
}

TEST(Sid, LinesThatAreNoSid) {
  for (const char* line : {"", "[", "[FBB-7.0-FHM]", "FBB-7.0-FHM$]", " [FBB-7.0-FHM$]", "N0FBB BBS>", "\x1a[$]"}) {
    sid_t sid;
    // 77 is a marker value: a rejected line must leave the caller's features untouched, not
    // cleared or half filled.
    sid.features = 77;
    EXPECT_EQ(sidparse(line, sid), 0) << line;
    EXPECT_EQ(sid.features, 77u);
  }
  sid_t sid;   // a bracket without '-' has no features, nor a crash on truncation
  std::string full = "[FBB-7.0.10-AB1FHMRX$] abc";
  // The results are ignored on purpose, since a cut after the closing bracket still leaves a valid
  // SID. What counts is that each prefix, from empty to the full line, is parsed without a crash.
  for (std::size_t n = 0; n <= full.size(); n++) sidparse(full.substr(0, n).c_str(), sid);
}

TEST(Sid, OurSidEchoesWhatWeUse) {
  char t[64];
  sidtext(true, 0, t, sizeof t);
  EXPECT_STREQ(t, "[Varnuma-1.03-AB1D1FHMRW$]");
  sid_t fbb;
  ASSERT_EQ(sidparse("[FBB-7.0.11-AB1FHMRX$]", fbb), 1);
  // The answer holds what both sides can do: X is dropped because we don't offer it, D1 and W
  // because the peer didn't. With a peer that sends just M, the H still appears in our answer.
  sidtext(false, fbb.features, t, sizeof t);
  EXPECT_STREQ(t, "[Varnuma-1.03-AB1FHMR$]");
  sidtext(false, letters("M"), t, sizeof t);
  EXPECT_STREQ(t, "[Varnuma-1.03-HM$]");
  // The return value counts the characters written without the terminator, so a buffer of 8 gives
  // 7 and the text is cut.
  EXPECT_EQ(sidtext(true, 0, t, 8), 7u);
}

TEST(Proposal, ParsesFieldsWithinTheirWidths) {
  proposal_t p;
  ASSERT_EQ(parse_proposal("FA P N0ABC N0XYZ N0XYZ 104_N0FBB 74", p), 1);
  EXPECT_EQ(p.kind, 'A');
  EXPECT_EQ(p.type, 'P');
  EXPECT_STREQ(p.from, "N0ABC");
  EXPECT_STREQ(p.at, "N0XYZ");
  EXPECT_STREQ(p.to, "N0XYZ");
  EXPECT_STREQ(p.bid, "104_N0FBB");
  EXPECT_EQ(p.size, 74);
  ASSERT_EQ(parse_proposal("FD B DL1ABC WW EUROPEAN 12345_DB0ABC 1000 30", p), 1);
  EXPECT_EQ(p.lifetime, 30);
  EXPECT_EQ(proposal_line(p, true), "FD B DL1ABC WW EUROPEAN 12345_DB0ABC 1000 30");
  // Each line breaks one rule and is otherwise well formed. Together with the accepted lines above
  // they pin the limits: 8 characters pass for the destination and 9 fail, 12 pass for the BID and
  // 13 fail.
  const char* bad[] = {
      "FC P N0ABC N0XYZ N0XYZ 104_N0FBB 74",           // unknown kind
      "FA P N0ABCDE N0XYZ N0XYZ 104_N0FBB 74",         // sender of 7
      "FA P N0ABC N0XYZ ALLEUROPE 104_N0FBB 74",       // destination of 9
      "FA P N0ABC N0XYZ N0XYZ 1234567890123 74",       // BID of 13
      "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 12345678901",  // size of 11 digits
      "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 0",            // no size
      "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 7x",
      "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 74 1000",      // lifetime of 4
      "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 74 30 x",
      "FA PP N0ABC N0XYZ N0XYZ 104_N0FBB 74",
  };
  for (const char* line : bad) EXPECT_EQ(parse_proposal(line, p), 0) << line;
  std::string at(40, 'A');
  EXPECT_EQ(parse_proposal(("FA P N0ABC " + at + " N0XYZ B 74").c_str(), p), 0);
  // cut in every position: never valid before the size, never a crash
  std::string full = "FA P N0ABC N0XYZ N0XYZ 104_N0FBB 74";
  // The loop ends before the cut that leaves "7" as the last field, because that is a complete
  // proposal with a size of 7 and would rightly be accepted.
  for (std::size_t n = 0; n + 2 < full.size(); n++)
    EXPECT_EQ(parse_proposal(full.substr(0, n).c_str(), p), 0) << n;
  // a control byte in any field makes the line invalid: it must not reach
  // the BID database or the index
  for (std::size_t n = 3; n < full.size(); n++) {
    // Separators stay as they are, so that the line is refused for the control byte and not
    // because two fields ran together.
    if (full[n] == ' ') continue;
    for (char c : {'\x01', '\x1a', '\x7f'}) {
      std::string line = full;
      line[n] = c;
      EXPECT_EQ(parse_proposal(line.c_str(), p), 0) << n << " " << int(c);
    }
  }
}

TEST(Proposal, BlockChecks) {
  struct row {
    std::vector<std::string> lines;
    const char* check;
  } rows[] = {
      {{"FA P N0ABC N0XYZ N0XYZ 104_N0FBB 74"}, " 5F"},   // captured from the FBB peer
      {{"FB P N0ABC N0XYZ N0XYZ 107_N0FBB 68"}, " 58"},
      {{"FB P N0XYZ N0FBB N0ABC 1001_N0XYZ 79"}, " 2C"},
      {{"FA P N0ABC N0XYZ N0XYZ 105_N0FBB 74", "FA P N0ABC N0XYZ N0XYZ 106_N0FBB 4310"}, " 5E"},
  };
  // Each line of a block adds its own 13 to the sum. The two lines of the last row add up to 2197
  // + 13 + 2278 + 13 + 13 - 13 = 4501 + 13 = 4514, 4514 % 256 = 162, and 256 - 162 = 94 is 5E.
  for (const row& r : rows) {
    proposal_check c;
    for (const auto& l : r.lines) c.add(l);
    EXPECT_EQ(c.text(false), r.check);
    // verify gives 1 for a match, 0 for a wrong or unreadable check and -1 when the peer sent no
    // check at all. Neither text nor verify uses up the sum, so they can be called repeatedly.
    EXPECT_EQ(c.verify(r.check, false), 1);
    EXPECT_EQ(c.verify(" 00", false), 0);
    EXPECT_EQ(c.verify("", false), -1);
    EXPECT_EQ(c.verify(" Z1", false), 0);
  }
  // the sum of the line's characters plus 13, two's complement
  std::string line = "FB B MYCALL WW ALL ABC123MYCALL 1000";
  unsigned sum = 13;
  for (char ch : line) sum += static_cast<unsigned char>(ch);
  proposal_check c;
  c.add(line);
  char want[8];
  // The first captured line sums to 2196; with 13 that is 2209, 2209 % 256 = 161, and 256 - 161 =
  // 95 prints as 5F. The outer % 256 turns 256 into 0 when the sum is a multiple of 256, which
  // would otherwise print three digits.
  std::snprintf(want, sizeof want, " %02X", (256 - sum % 256) % 256);
  EXPECT_EQ(c.text(false), want);
  std::string crc = c.text(true);
  ASSERT_EQ(crc.size(), 5u);
  EXPECT_EQ(c.verify(crc.c_str(), true), 1);
  // The CRC of this line could itself be 0000, so the expected result depends on the computed
  // text.
  EXPECT_EQ(c.verify(" 0000", true), crc == " 0000" ? 1 : 0);
  EXPECT_EQ(c.verify(crc.substr(0, 3).c_str(), true), 0);
}

TEST(Proposal, Answers) {
  fbb_answer a[5];
  ASSERT_EQ(parse_answers("FS +-=RE", 5, a), nullptr);
  EXPECT_EQ(a[3].code, 'R');
  // Digits belong to the answer before them, so these ten characters are four answers. A is stored
  // as '!', which leaves callers one code to test for a resume offset. Success is a null pointer,
  // failure the error text.
  ASSERT_EQ(parse_answers("FS A750Y!500N", 4, a), nullptr);
  EXPECT_EQ(a[0].code, '!');
  EXPECT_EQ(a[0].offset, 750);
  EXPECT_EQ(a[1].code, 'Y');
  EXPECT_EQ(a[2].offset, 500);
  EXPECT_EQ(a[3].code, 'N');
  EXPECT_STREQ(parse_answers("FS +", 2, a), "*** fbbstatus too short");
  EXPECT_STREQ(parse_answers("FS +?", 2, a), "*** invalid fbbstatus character");
  EXPECT_STREQ(parse_answers("FS A", 1, a), "*** invalid fbbstatus character");
  EXPECT_STREQ(parse_answers("FS !12345678901", 1, a), "*** invalid fbbstatus character");
  EXPECT_STREQ(parse_answers("FF", 1, a), "*** status prompt invalid");
}

// Feeds a whole frame; the status of the last byte fed.
fbb_receiver::status receive(fbb_receiver& r, const bytes& frame, bytes& data, std::size_t* used = nullptr) {
  // An empty frame returns this starting value, so input that ends early reads as more and not as
  // done.
  fbb_receiver::status st = fbb_receiver::more;
  std::size_t i = 0;
  for (; i < frame.size() && st == fbb_receiver::more; i++) {
    st = r.feed(frame[i]);
    // The receiver's buffer is emptied after each byte, including the one that ends the transfer.
    // Without the clear, bytes already copied would be appended again.
    data.insert(data.end(), r.data().begin(), r.data().end());
    r.data().clear();
  }
  if (used) *used = i;
  return st;
}

TEST(Frame, CapturedFramesAreReadAndRebuiltByteForByte) {
  struct row {
    const char* name;
    bool b1;
  } rows[] = {{"m01-b0-short", false}, {"m02-b1-short", true}, {"m03-b1-long", true}, {"m04-b1-fbb-calls", true}};
  for (const row& r : rows) {
    bytes frame = read_file(vectors + r.name + ".frame.bin");
    bytes lzh = read_file(vectors + r.name + ".lzh.bin");
    ASSERT_FALSE(frame.empty()) << r.name;
    fbb_framing f;
    f.b1 = r.b1;
    fbb_receiver rx(f, 0);
    bytes data;
    std::size_t used;
    ASSERT_EQ(receive(rx, frame, data, &used), fbb_receiver::done) << r.name << " " << (rx.error() ? rx.error() : "");
    // done must come on the very last byte: earlier would leave bytes of this frame to be taken
    // for the next one.
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(data, lzh) << r.name;
    if (r.b1) {
      EXPECT_EQ(rx.announced_crc(), rx.computed_crc()) << r.name;
    }
    // our framing of the same file is the peer's, byte for byte
    bytes ours;
    // The title is the one just read from the peer's frame, so the headers can match as well. With
    // b1 false there is no CRC comparison above, and this comparison covers the framing.
    ASSERT_EQ(fbb_frame(f, rx.title().c_str(), 0, lzh, ours), 0);
    EXPECT_EQ(ours, frame) << r.name;
  }
}

TEST(Frame, ResumedFramesContinueTheFragment) {
  struct row {
    const char* source;
    const char* resumed;
    long offset;
  } rows[] = {{"m05-b1-resume-source", "m06-b1-resumed-from-750", 750},
              {"m07-b1-resume-source2", "m08-b1-resumed-from-500", 500}};
  for (const row& r : rows) {
    bytes lzh = read_file(vectors + r.source + ".lzh.bin");
    bytes frame = read_file(vectors + r.resumed + ".frame.bin");
    fbb_framing f;
    f.b1 = true;
    fbb_receiver rx(f, r.offset);
    bytes data;
    // i counts the header bytes fed, so that the rest of the frame can be split off behind them.
    std::size_t i = 0;
    while (!rx.header_done()) ASSERT_EQ(rx.feed(frame[i++]), fbb_receiver::more);
    EXPECT_EQ(rx.offset(), r.offset);
    // This call belongs between the header and the first data byte: the announced CRC covers the
    // whole file, so the receiver needs the part that arrived earlier. The offset counts two bytes
    // more than the data, so 750 means 748 bytes held and the frame goes on at lzh[748].
    rx.resumed(lzh.data(), static_cast<std::size_t>(r.offset - 2));
    bytes rest(frame.begin() + static_cast<long>(i), frame.end());
    ASSERT_EQ(receive(rx, rest, data), fbb_receiver::done) << r.resumed;
    EXPECT_EQ(rx.announced_crc(), rx.computed_crc());
    EXPECT_EQ(data, bytes(lzh.begin() + r.offset - 2, lzh.end()));
    // our resumed frame carries the same data bytes
    bytes ours;
    ASSERT_EQ(fbb_frame(f, rx.title().c_str(), r.offset, lzh, ours), 0);
    // This receiver gets no resumed() call, so its CRC is not compared; the test is that the data
    // bytes agree and the frame ends properly.
    fbb_receiver again(f, r.offset);
    bytes data2;
    ASSERT_EQ(receive(again, ours, data2), fbb_receiver::done);
    EXPECT_EQ(data2, data);
  }
  // an offset beyond what we asked for ends the transfer
  bytes frame = read_file(vectors + "m06-b1-resumed-from-750.frame.bin");
  fbb_framing f;
  f.b1 = true;
  // The receiver holds data up to 500 while the frame starts at 750, so accepting it would leave a
  // gap of 250 in the file.
  fbb_receiver rx(f, 500);
  bytes data;
  EXPECT_EQ(receive(rx, frame, data), fbb_receiver::failed);
  EXPECT_STREQ(rx.error(), "*** Offset > filesize");
}

TEST(Frame, DamagedFramesFailWithTheirText) {
  bytes frame = read_file(vectors + "m03-b1-long.frame.bin");
  fbb_framing f;
  f.b1 = true;
  // frame[1] is the header length and the header starts at index 2, so frame[1] + 2 is the block
  // id of the first data block and frame[1] + 20 lies in its data.
  struct row {
    std::size_t at;
    uint8_t value;
    const char* error;
  } rows[] = {
      {0, 0x02, "*** not recvd start block-id"},
      {1, 0x01, "*** invalid header"},
      {1, 0xff, "*** invalid header"},
      {frame[1] + 2u, 0x03, "*** rcvd invalid block-id"},
      {frame[1] + 20u, 0x00, "*** file checksum error"},   // a data byte changed
      {frame.size() - 1, 0x00, "*** file checksum error"},
  };
  for (const row& r : rows) {
    bytes bad = frame;
    bad[r.at] = r.value;
    fbb_receiver rx(f, 0);
    bytes data;
    EXPECT_EQ(receive(rx, bad, data), fbb_receiver::failed) << r.at;
    EXPECT_STREQ(rx.error(), r.error) << r.at;
  }
  // truncated in every position: never done, never past the input
  for (std::size_t n = 0; n < frame.size(); n++) {
    fbb_receiver rx(f, 0);
    bytes data;
    bytes cut(frame.begin(), frame.begin() + static_cast<long>(n));
    EXPECT_NE(receive(rx, cut, data), fbb_receiver::done) << n;
  }
  // an offset text of eleven digits
  bytes longoff = {0x01, 15, 'T', 0, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', 0};
  // The input ends inside the header, so the error has to come from counting the offset digits,
  // before any data block is seen.
  fbb_receiver rx(f, 0);
  bytes data;
  EXPECT_EQ(receive(rx, longoff, data), fbb_receiver::failed);
  EXPECT_STREQ(rx.error(), "*** offset too long");
}

TEST(Frame, CrcFormsOfDAndD1) {
  bytes lzh = read_file(vectors + "m03-b1-long.lzh.bin");
  struct row {
    // The order matches the fields of fbb_framing, which is filled by position below. The last row
    // has no CRC of any kind and relies on the plain sum.
    bool b1, d, blockcrc;
  } rows[] = {{true, true, true}, {false, true, false}, {true, true, false}, {false, false, false}};
  for (const row& r : rows) {
    fbb_framing f{r.b1, r.d, r.blockcrc};
    bytes frame;
    ASSERT_EQ(fbb_frame(f, "Title", 0, lzh, frame), 0);
    fbb_receiver rx(f, 0);
    bytes data;
    ASSERT_EQ(receive(rx, frame, data), fbb_receiver::done) << r.b1 << r.d << r.blockcrc;
    EXPECT_EQ(data, lzh);
    if (r.b1) {
      EXPECT_EQ(rx.announced_crc(), rx.computed_crc());
    }
    // one data byte changed: the block CRC, the frame CRC or the sum finds it
    bytes bad = frame;
    // Flipping a bit changes the byte whatever it held, where writing a fixed value could leave
    // the frame intact.
    bad[bad.size() / 2] ^= 0x10;
    fbb_receiver rx2(f, 0);
    bytes d2;
    EXPECT_EQ(receive(rx2, bad, d2), fbb_receiver::failed) << r.b1 << r.d << r.blockcrc;
  }
}

}  // namespace
