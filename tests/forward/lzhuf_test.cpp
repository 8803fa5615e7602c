// LZHUF coder: round trips, the framing, hostile streams, the captured FBB
// streams, the file operations with offset and observer, and the coder's
// lock, memory and yields inside tasks.
#include "forward/lzhuf.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "forward/crc16.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "util/endian.h"

namespace {
using bytes = std::vector<uint8_t>;
// Ends with a slash, so the tests append a bare name such as "m01-b0-short.lzh.bin" directly.
const std::string vectors = VARNUMA_SHARED_DIR "/vectors/fbb/";

// The captured compressed files: name.lzh.bin beside name.plain.bin.
std::vector<std::string> captured() {
  // Returns the base names without the suffix. A caller adds ".lzh.bin" for the compressed file or
  // ".plain.bin" for its text.
  std::vector<std::string> names;
  const std::string suffix = ".lzh.bin";
  for (const auto& e : std::filesystem::directory_iterator(vectors)) {
    std::string f = e.path().filename().string();
    // The strict comparison keeps the base name from being empty: "m01-b0-short.lzh.bin" has 20
    // characters and leaves 12, while a file called just ".lzh.bin" is passed over.
    if (f.size() > suffix.size() && f.ends_with(suffix))
      names.push_back(f.substr(0, f.size() - suffix.size()));
  }
  // The directory iterator promises no order. OutputStaysAsRecorded matches these names to its
  // recorded values by position, so the list must be sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// content has to check for emptiness itself.
bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Replaces an existing file. The stream is flushed and closed when f goes out of scope, so the
// file can be read back right after the call.
void write_file(const std::string& path, const bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
// The standard fixes the output of mt19937 for a given seed, so a seed names the same bytes on
// each run. The low 8 bits of each draw are kept.
bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}
bytes text_of(const std::string& s) { return bytes(s.begin(), s.end()); }
// The farthest match: the window less the look-ahead.
constexpr std::size_t window_reach = 2048 - 60;

// Memory coding outside a task: the coder is opened for each test.
struct LzhMemory : ::testing::Test {
  void SetUp() override { ASSERT_EQ(lzh_open(nullptr), 0); }
  void TearDown() override { lzh_close(); }
  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns bytes. After a failure the caller goes on with whatever is in out.
  static bytes encode(const bytes& in) {
    bytes out;
    EXPECT_EQ(lzh_encode(in.data(), in.size(), out), 0);
    return out;
  }
  // Passes the result code on unchecked, as the tests expect 0 from some streams and 1 from
  // others.
  static int decode(const bytes& in, bytes& out) { return lzh_decode(in.data(), in.size(), out); }
};

// A temporary directory for the file tests.
struct LzhFiles : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the six X characters in place, and dir is built
    // from the result.
    char tmpl[] = "/tmp/varnuma-lzh-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0); }
};
}  // namespace

// Sends each input through the compressor, compares the stored length field with the input size,
// then expands the stream and compares the bytes.
TEST_F(LzhMemory, RoundTripsKeepEveryByte) {
  bytes block = random_bytes(60, 1);
  // The second block starts 60 + gap bytes after the first. A gap of window_reach - 60 = 1928 puts
  // it at distance 1988, the farthest that can match; 1929 puts it at 1989, one too far.
  auto at_distance = [&](std::size_t gap) {   // block, gap random bytes, block again
    bytes b = block, middle = random_bytes(gap, 2);
    b.insert(b.end(), middle.begin(), middle.end());
    b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  bytes runs;   // 60-byte runs of changing bytes across several window turns
  // 300 runs of 60 bytes make 18000 bytes, almost nine turns of the 2048-byte window. The letters
  // go round from a to g, so neighbouring runs differ.
  for (int i = 0; i < 300; i++) runs.insert(runs.end(), 60, static_cast<uint8_t>(i % 7 + 'a'));
  bytes text = read_file(vectors + "m03-b1-long.plain.bin");
  bytes structured;   // binary records: counters and repeated fields
  for (uint32_t i = 0; i < 5000; i++) {
    uint8_t rec[12];
    put_le32(rec, i);
    // The product wraps modulo 2^32, so this field changes irregularly between the steady counter
    // and the constant field.
    put_le32(rec + 4, i * 2654435761u);
    put_le32(rec + 8, 0x00FF00FF);
    structured.insert(structured.end(), rec, rec + sizeof rec);
  }
  const struct {
    const char* name;
    bytes data;
  } cases[] = {
      {"one byte", {'A'}},
      {"one zero byte", {0}},
      {"100 spaces", bytes(100, ' ')},
      {"text", text},
      {"all byte values", [] { bytes b(256 * 8); for (std::size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i); return b; }()},
      {"binary records", structured},
      {"1 MB random", random_bytes(1 << 20, 3)},
      {"60-byte match at the window edge", at_distance(window_reach - 60)},
      {"repeat just beyond the window", at_distance(window_reach - 59)},
      {"60-byte runs", runs},
      {"long run", bytes(70000, 'x')},
      {"61 bytes", random_bytes(61, 4)},
  };
  for (const auto& c : cases) {
    bytes packed = encode(c.data);
    // Stops the test on a stream too short for its header, because the next line reads the length
    // field from the buffer.
    ASSERT_GE(packed.size(), lzh_header_size) << c.name;
    EXPECT_EQ(get_le32(packed.data()), c.data.size()) << c.name;
    bytes back;
    EXPECT_EQ(decode(packed, back), 0) << c.name;
    EXPECT_TRUE(back == c.data) << c.name;
  }
}

// The compressor's stream is pinned byte for byte (the match tree's key and
// tie rules, the adaptive tree and the bit packing): each input's compressed
// size and FNV-1a hash as the coder produced them when they were recorded.
TEST_F(LzhMemory, OutputStaysAsRecorded) {
  // Takes each byte in by xor first and multiplication second, wrapping at 64 bits. The recorded
  // hashes hold for this order of the two steps only.
  auto fnv1a = [](const bytes& b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3u;
    return h;
  };
  // One generator feeds the block, the gaps and the random cases in turn. A new, removed or moved
  // call of randoms changes the input of the calls after it, and with that their recorded sizes
  // and hashes.
  std::mt19937 rng(21);
  auto randoms = [&](std::size_t n, const std::string& alphabet) {
    bytes b(n);
    // An empty alphabet means any byte value; otherwise a draw picks one of the given characters.
    // Both ways use one draw per byte.
    for (auto& c : b) c = alphabet.empty() ? static_cast<uint8_t>(rng()) : alphabet[rng() % alphabet.size()];
    return b;
  };
  bytes block = randoms(60, "");
  // The same gap bytes are used twice, so gap and block both repeat at distance 60 + gap. For gap
  // 1928 that is 1988, within reach, and the 4036 bytes shrink to 2143. For gap 1929 it is 1989,
  // and 4038 bytes come out as 4098.
  auto edge = [&](std::size_t gap) {   // block, gap, block, gap, block
    bytes b = block, middle = randoms(gap, "");
    for (int i = 0; i < 2; i++) {
      b.insert(b.end(), middle.begin(), middle.end());
      b.insert(b.end(), block.begin(), block.end());
    }
    return b;
  };
  bytes runs, uneven;
  for (int i = 0; i < 300; i++) {
    runs.insert(runs.end(), 60, static_cast<uint8_t>(i % 7 + 'a'));
    // Run lengths go from 55 to 65, so they fall on both sides of the longest match of 60 bytes.
    uneven.insert(uneven.end(), 55 + i % 11, static_cast<uint8_t>(i % 3 + 'a'));
  }
  bytes records;
  for (uint32_t i = 0; i < 5000; i++) {
    uint8_t rec[12];
    put_le32(rec, i);
    put_le32(rec + 4, i * 2654435761u);
    put_le32(rec + 8, 0x00FF00FF);
    records.insert(records.end(), rec, rec + sizeof rec);
  }
  bytes all_values(256 * 8), long_text;
  // The cast cuts the index to its low 8 bits, which gives 0 to 255 eight times over, 2048 bytes
  // in all.
  for (std::size_t i = 0; i < all_values.size(); i++) all_values[i] = static_cast<uint8_t>(i);
  bytes text = read_file(vectors + "m03-b1-long.plain.bin");
  for (int i = 0; i < 20; i++) {
    long_text.insert(long_text.end(), text.begin(), text.end());
    // Flips one bit at a different place after each copy, so the copies are not exact repeats. For
    // i = 2 it is the 15th byte from the end.
    long_text[long_text.size() - 1 - i * 7] ^= 0x20;
  }
  // The order must agree with expect below, since the two lists are joined by index. The
  // initialisers run from left to right, which also fixes the order of the random draws.
  std::vector<std::pair<std::string, bytes>> cases = {
      {"100 spaces", bytes(100, ' ')},
      {"2047 spaces", bytes(2047, ' ')},
      {"70000 zeros", bytes(70000, 0)},
      {"random", randoms(100000, "")},
      {"60 bytes at the farthest distance", edge(2048 - 60 - 60)},
      {"60 bytes just out of reach", edge(2048 - 60 - 59)},
      {"60 bytes at distance 2048", edge(2048 - 60)},
      {"60-byte runs", runs},
      {"uneven runs", uneven},
      {"binary records", records},
      {"all byte values", all_values},
      {"repeated text", long_text},
      {"three symbols", randoms(200000, "ab ")},
  };
  // The captured texts follow the 13 built cases in sorted order. A further captured file needs
  // its own recorded entry at the matching place.
  for (const std::string& name : captured()) cases.emplace_back(name, read_file(vectors + name + ".plain.bin"));
  // Size of the whole stream and its hash. The names at the right are for the reader; the position
  // alone ties an entry to its case.
  const std::pair<std::size_t, uint64_t> expect[] = {
      {9, 0xafeb3d37de730f3du},   // 100 spaces
      {65, 0x01d4e763434f7a81u},   // 2047 spaces
      {1504, 0xe2a7e04c4da48ad5u},   // 70000 zeros
      {100176, 0x6c0a7dad6739bbb3u},   // random
      {2143, 0xcb1561f193782b4fu},   // 60 bytes at the farthest distance
      {4098, 0xfd8c1425c2c58f64u},   // 60 bytes just out of reach
      {4230, 0xa3edc06d9059a86au},   // 60 bytes at distance 2048
      {506, 0x8e79a781e354c080u},   // 60-byte runs
      {467, 0xd6b86d4e759cf1dbu},   // uneven runs
      {43305, 0xaccfaf52b576f4a6u},   // binary records
      {343, 0xb23ffe65ab9c0ca5u},   // all byte values
      {28035, 0x8d8f922b0f35d6dcu},   // repeated text
      {50498, 0x291895b0ed9003ddu},   // three symbols
      {155, 0xff93a9aed4a65a83u},   // m01-b0-short
      {155, 0x9c569429f8d119c4u},   // m02-b1-short
      {1656, 0xb3a76e992e4dc75bu},   // m03-b1-long
      {174, 0x58717c3f16c48ef7u},   // m04-b1-fbb-calls
      {1657, 0x2f9c1e41ce486075u},   // m05-b1-resume-source
      {1657, 0xfada1120b7510933u},   // m07-b1-resume-source2
  };
  // Ends the test before the loop can index past expect, for example when a captured file was
  // added without an entry.
  ASSERT_EQ(cases.size(), std::size(expect));
  for (std::size_t i = 0; i < cases.size(); i++) {
    const auto& [name, data] = cases[i];
    bytes packed = encode(data), back;
    EXPECT_EQ(packed.size(), expect[i].first) << name;
    EXPECT_EQ(fnv1a(packed), expect[i].second) << name;
    // Expanding as well shows that the pinned streams are valid, not merely unchanged.
    EXPECT_EQ(decode(packed, back), 0) << name;
    EXPECT_TRUE(back == data) << name;
  }
}

TEST_F(LzhMemory, SizesOfSmallCases) {
  // One literal: the length field, then its code of 8 or 9 bits.
  bytes one = encode({'A'});
  EXPECT_EQ(one.size(), lzh_header_size + 2);
  // The length is stored with its low byte first, so 1 becomes 1, 0, 0, 0. The extra parentheses
  // keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(bytes(one.begin(), one.begin() + 4), (bytes{1, 0, 0, 0}));
  // The window starts with spaces: 100 spaces are two matches.
  EXPECT_LE(encode(bytes(100, ' ')).size(), lzh_header_size + 6);
  // A block repeated at the farthest distance is one match; one further on
  // it is out of reach.
  bytes block = random_bytes(60, 5), gap = random_bytes(window_reach - 60, 6);
  // The second block starts at 60 + 1928 = 1988 in near. The byte put in behind the first block
  // moves it to 1989 in far.
  bytes near = block;
  near.insert(near.end(), gap.begin(), gap.end());
  near.insert(near.end(), block.begin(), block.end());
  bytes far = near;
  far.insert(far.begin() + 60, 'x');
  // Random bytes hardly compress, so a block that finds no match costs about its 60 bytes, while a
  // match takes a few. The margin of 40 tells the two apart and leaves room for the extra byte and
  // small shifts in code lengths.
  EXPECT_LT(encode(near).size() + 40, encode(far).size());
}

// out starts with content, so finding it empty shows that a refused call clears it.
TEST_F(LzhMemory, EmptyAndUnstorableInputsAreRefused) {
  bytes out{1, 2, 3};
  uint8_t b = 0;
  EXPECT_EQ(lzh_encode(&b, 0, out), 1);
  EXPECT_TRUE(out.empty());
  // A length of 2^32 does not fit the 32-bit length field. The pointer has a single byte behind
  // it, so the test itself relies on the refusal coming before any read of the data.
  EXPECT_EQ(lzh_encode(&b, std::size_t{1} << 32, out), 1);   // refused before reading
}

TEST_F(LzhMemory, CapturedStreamsExpandAndOursExpandBack) {
  // With no captured files the loop below would run zero times and the test would pass without
  // checking anything.
  ASSERT_GE(captured().size(), 6u);
  for (const std::string& name : captured()) {
    bytes theirs = read_file(vectors + name + ".lzh.bin");
    bytes plain = read_file(vectors + name + ".plain.bin");
    ASSERT_FALSE(theirs.empty()) << name;
    bytes out;
    EXPECT_EQ(decode(theirs, out), 0) << name;
    EXPECT_TRUE(out == plain) << name;
    // Our stream is not compared with theirs: two compressors may choose different matches for the
    // same text. What counts is that both expand to the same plain bytes.
    bytes ours = encode(plain);
    EXPECT_EQ(decode(ours, out), 0) << name;
    EXPECT_TRUE(out == plain) << name;
    std::printf("  %-24s text %5zu  theirs %5zu  ours %5zu\n", name.c_str(), plain.size(),
                theirs.size(), ours.size());
  }
}

TEST_F(LzhMemory, HostileStreamsFail) {
  bytes good = read_file(vectors + "m01-b0-short.lzh.bin");
  ASSERT_GT(good.size(), lzh_header_size);
  // Changes just the length field and leaves the coded data as captured, so a failure comes from
  // the stored length.
  auto with_length = [&](uint32_t n) {
    bytes b = good;
    put_le32(b.data(), n);
    return b;
  };
  bytes tail_match = random_bytes(100, 8);   // ends with a 40-byte match
  tail_match.insert(tail_match.end(), tail_match.begin(), tail_match.end());
  bytes cut_match = encode(tail_match);
  // The codes stand for 200 bytes but the field now says 199, so the final match would run one
  // byte past the end. The expander must fail here instead of cutting the match short.
  put_le32(cut_match.data(), static_cast<uint32_t>(tail_match.size() - 1));
  const struct {
    const char* name;
    bytes data;
  } cases[] = {
      {"empty", {}},
      {"short length field", {1, 0, 0}},
      {"length field only", {1, 0, 0, 0}},
      {"stored length 0", with_length(0)},
      {"stored length 10000001", with_length(lzh_max_length + 1)},
      {"stored length 0xFFFFFFFF", with_length(0xFFFFFFFF)},
      {"stored length 10000000, short stream", with_length(lzh_max_length)},
      {"one byte more than coded", with_length(static_cast<uint32_t>(185 + 1))},
      {"last match beyond the stored length", cut_match},
      {"garbage", random_bytes(500, 9)},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so the check for emptiness shows that failure clears the output and
    // leaves no partly expanded text.
    bytes out{1};
    EXPECT_EQ(decode(c.data, out), 1) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // Every cut of a stream is found.
  for (std::size_t n = 0; n < good.size(); n++) {
    // n runs from 0, the empty stream, to one byte short of the whole, so even the loss of the
    // last byte has to be noticed.
    bytes out;
    EXPECT_EQ(decode(bytes(good.begin(), good.begin() + n), out), 1) << n;
  }
}

TEST_F(LzhMemory, BytesAfterTheTextAreIgnored) {
  bytes good = read_file(vectors + "m02-b1-short.lzh.bin");
  bytes plain = read_file(vectors + "m02-b1-short.plain.bin");
  good.insert(good.end(), {0xFF, 0x00, 0x55, 0xAA});
  bytes out;
  EXPECT_EQ(decode(good, out), 0);
  EXPECT_TRUE(out == plain);
  // A shorter stored length ending on a literal simply stops there.
  bytes text = text_of("abcdefghijklmnopqrstuvwxyz");
  bytes packed = encode(text);
  // No letter repeats, so the text is coded as literals and a length of 10 falls between two
  // codes. A length that ends inside a match is an error instead, as HostileStreamsFail shows.
  put_le32(packed.data(), 10);
  EXPECT_EQ(decode(packed, out), 0);
  EXPECT_TRUE(out == bytes(text.begin(), text.begin() + 10));
}

TEST_F(LzhMemory, RandomStreamsNeverExceedTheStoredLength) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; i++) {
    bytes b = random_bytes(rng() % 300, static_cast<unsigned>(i));
    // A random 32-bit length would exceed the limit of 10000000 in more than 99 % of the streams,
    // and they would be refused for that alone. Lengths from 1 to 2000 let the random codes reach
    // the expander.
    if (b.size() >= 4) put_le32(b.data(), rng() % 2000 + 1);
    bytes out;
    int rc = decode(b, out);
    // Random codes may happen to expand, so both results are accepted. Success must give exactly
    // the stored length, and failure must give nothing.
    if (rc == 0)
      EXPECT_EQ(out.size(), get_le32(b.data()));
    else
      EXPECT_TRUE(out.empty());
  }
}

// The observer is handed over once at opening and serves both directions: it sees the packed
// stream, length field included, while compressing and the plain text while expanding. It has to
// live until lzh_close.
TEST(LzhObserver, SeesEveryByteWrittenInMemory) {
  bytes plain = read_file(vectors + "m03-b1-long.plain.bin");
  crc16x crc;
  ASSERT_EQ(lzh_open(&crc), 0);
  bytes packed, back;
  EXPECT_EQ(lzh_encode(plain.data(), plain.size(), packed), 0);
  crc16x expect;
  expect.add(packed.data(), packed.size());
  EXPECT_EQ(crc.value(), expect.value());
  // Without the reset the sum would run on from the packed bytes and could not match the plain
  // text alone.
  crc.reset();
  EXPECT_EQ(lzh_decode(packed.data(), packed.size(), back), 0);
  crc16x expect_plain;
  expect_plain.add(plain.data(), plain.size());
  EXPECT_EQ(crc.value(), expect_plain.value());
  lzh_close();
}

TEST(LzhCoder, UnopenedCoderRefusesAndCloseIsHarmless) {
  lzh_close();
  bytes out;
  uint8_t b = 'x';
  EXPECT_EQ(lzh_encode(&b, 1, out), 1);
  EXPECT_EQ(lzh_decode(&b, 1, out), 1);
  ASSERT_EQ(lzh_open(nullptr), 0);
  // The refusal comes back at once: a task waiting for a coder it holds itself would never go on.
  EXPECT_EQ(lzh_open(nullptr), 1);   // the same task twice
  EXPECT_EQ(lzh_encode(&b, 1, out), 0);
  lzh_close();
  // One close frees the lock although open was called twice, so the refused open left nothing
  // behind to undo.
  EXPECT_FALSE(s_islocked("huffman"));
}

TEST_F(LzhFiles, FileRoundTripsWithObserverAndOffset) {
  // A failed ASSERT in here leaves the lambda, not the test function around it.
  run_as_task([this] {
    for (const std::string& name : captured()) {
      std::string plain = vectors + name + ".plain.bin", packed = dir + "mail.lha",
                  back = dir + "mail.fbb";
      crc16x crc;
      ASSERT_EQ(lzh_open(&crc), 0);
      EXPECT_EQ(lzh_encode_file(plain.c_str(), packed.c_str()), 0) << name;
      bytes lha = read_file(packed);
      crc16x expect;
      expect.add(lha.data(), lha.size());
      EXPECT_EQ(crc.value(), expect.value()) << name;   // length field included

      // Expanded from behind a 127-byte fragment header, as B1 reception does.
      bytes fragment(127, 0xEE);
      // The compressed file now starts at byte 127, which is the offset passed to lzh_decode_file
      // below.
      fragment.insert(fragment.end(), lha.begin(), lha.end());
      write_file(dir + "fragment", fragment);
      crc.reset();
      EXPECT_EQ(lzh_decode_file((dir + "fragment").c_str(), back.c_str(), 127), 0) << name;
      bytes text = read_file(plain);
      EXPECT_TRUE(read_file(back) == text) << name;
      crc16x expect_text;
      expect_text.add(text.data(), text.size());
      EXPECT_EQ(crc.value(), expect_text.value()) << name;

      // Their compressed file too.
      EXPECT_EQ(lzh_decode_file((vectors + name + ".lzh.bin").c_str(), back.c_str(), 0), 0);
      EXPECT_TRUE(read_file(back) == text) << name;
      // Closed in each round because crc belongs to the loop body and the coder must not outlive
      // its observer.
      lzh_close();
    }
    // A file of many read blocks.
    bytes big = random_bytes(30000, 12), text = read_file(vectors + "m03-b1-long.plain.bin");
    while (big.size() < 100000) big.insert(big.end(), text.begin(), text.end());
    // At least 100000 bytes: 30000 random ones that hardly compress, then copies of the text that
    // compress well.
    write_file(dir + "big", big);
    ASSERT_EQ(lzh_open(nullptr), 0);
    EXPECT_EQ(lzh_encode_file((dir + "big").c_str(), (dir + "big.lha").c_str()), 0);
    EXPECT_EQ(lzh_decode_file((dir + "big.lha").c_str(), (dir + "big.out").c_str(), 0), 0);
    EXPECT_TRUE(read_file(dir + "big.out") == big);
    lzh_close();
  });
}

// Runs each kind of failure against one target name and checks that the call returns 1 and that no
// file of that name exists afterwards.
TEST_F(LzhFiles, FailuresLeaveNoTarget) {
  bytes good = read_file(vectors + "m01-b0-short.lzh.bin");
  bytes overlong = good;
  put_le32(overlong.data(), lzh_max_length + 1);
  write_file(dir + "overlong", overlong);
  // One missing byte at the end is enough to make the stream invalid.
  write_file(dir + "cut", bytes(good.begin(), good.end() - 1));
  write_file(dir + "empty", {});
  write_file(dir + "good", good);
  run_as_task([&] {
    ASSERT_EQ(lzh_open(nullptr), 0);
    const struct {
      const char* name;
      bool encode;
      std::string source;
      long offset;
    } cases[] = {
        {"missing source", true, dir + "none", 0},
        {"empty source", true, dir + "empty", 0},
        {"missing compressed file", false, dir + "none", 0},
        {"stored length 10000001", false, dir + "overlong", 0},
        {"cut stream", false, dir + "cut", 0},
        {"offset beyond the end", false, dir + "good", 1000},
        {"negative offset", false, dir + "good", -1},
    };
    // Shared by all cases without clean-up in between: a file left by one case would also fail the
    // checks of the cases after it.
    std::string target = dir + "target";
    for (const auto& c : cases) {
      // The offset counts for expansion only; the compressing cases carry 0 to fill the field.
      int rc = c.encode ? lzh_encode_file(c.source.c_str(), target.c_str())
                        : lzh_decode_file(c.source.c_str(), target.c_str(), c.offset);
      EXPECT_EQ(rc, 1) << c.name;
      EXPECT_FALSE(exists(target)) << c.name;
    }
    // Here the source is readable and the target cannot be created, as its directory does not
    // exist.
    EXPECT_EQ(lzh_encode_file((dir + "good").c_str(), (dir + "no-such-dir/x").c_str()), 1);
    lzh_close();
  });
}

TEST(LzhTasks, WorkingMemoryBelongsToTheTaskAndGoesWithIt) {
  // Static, because the lambda given to t_start captures nothing and could not reach local
  // variables.
  static int id;
  static bool labels_ok;
  run_as_task([] {
    id = t_start(0, 0, [](char*) {
      ASSERT_EQ(lzh_open(nullptr), 0);
      const struct {
        const char* label;
        std::size_t size;
      } expect[] = {{"hu1", 4155}, {"hu2", 8194}, {"hu3", 16386}, {"hu4", 8194},
                    {"hu5", 4097}, {"hu6", 1256}, {"hu7", 1882},  {"hu8", 1254}};
      // Set after the open succeeded. If the ASSERT above ends the task early, the flag stays
      // false and the check outside fails too.
      labels_ok = true;
      for (const auto& e : expect) {
        // Counts the blocks in use that belong to this task and agree in label and size. Exactly
        // one is right: none means a missing or resized block, two a double allocation.
        int found = 0;
        for (const auto& b : block_table)
          if (b.address && b.owner == current_id && std::strcmp(b.label, e.label) == 0 &&
              b.size == e.size)
            found++;
        if (found != 1) labels_ok = false;
      }
      // ends without lzh_close
    }, "coder");
    while (task_table[id]) t_delay(0);
    EXPECT_TRUE(labels_ok);
    // The task ended without closing the coder, so its memory and the lock checked next must have
    // been released by the end of the task itself.
    EXPECT_EQ(blocks_in_use(id), 0);
    EXPECT_FALSE(s_islocked("huffman"));
    ASSERT_EQ(lzh_open(nullptr), 0);   // a fresh coder for the next task
    lzh_close();
  });
}

TEST(LzhTasks, SecondCoderWaitsForTheFirst) {
  static std::vector<std::string> events;
  // The list is static and would keep its entries if the test were repeated in the same process.
  events.clear();
  run_as_task([] {
    t_start(0, 0, [](char*) {
      ASSERT_EQ(lzh_open(nullptr), 0);
      events.push_back("A open");
      // A holds the coder during this pause, which gives B time to start and try to open it.
      t_delay(200);
      // Recorded before the close, so "B open" cannot get ahead of it even if B goes on as soon as
      // the coder is free.
      events.push_back("A close");
      lzh_close();
    }, "A");
    // Gives A its turn to open the coder before B is started; the expected order depends on it.
    t_delay(0);
    t_start(0, 0, [](char*) {
      ASSERT_EQ(lzh_open(nullptr), 0);
      events.push_back("B open");
      lzh_close();
    }, "B");
  });
  EXPECT_EQ(events, (std::vector<std::string>{"A open", "A close", "B open"}));
}

TEST(LzhTasks, CodersYieldEvery256Bytes) {
  static int turns;
  static bool done;
  turns = 0;
  done = false;
  // The time slot is a global setting, so the old value is kept and put back after the run for the
  // tests that follow.
  int saved = m.timeslot;
  m.timeslot = 0;   // every t_yield(y_slice) gives up the processor
  bytes text = read_file(vectors + "m03-b1-long.plain.bin");
  ASSERT_FALSE(text.empty()) << "missing " << vectors;
  bytes big;
  while (big.size() < 64 * 1024) big.insert(big.end(), text.begin(), text.end());
  int encode_turns = 0, decode_turns = 0;
  run_as_task([&] {
    t_start(0, 0, [](char*) {
      // Counts one turn each time the coder's task gives up the processor, so the growth of turns
      // during a call is the number of its yields.
      while (!done) {
        turns++;
        t_yield(y_always);
      }
    }, "other");
    // Lets the other task start and reach its own yield, so that its first turn is not counted
    // with the compression.
    t_yield(y_always);
    ASSERT_EQ(lzh_open(nullptr), 0);
    bytes packed, back;
    int start = turns;
    EXPECT_EQ(lzh_encode(big.data(), big.size(), packed), 0);
    encode_turns = turns - start;
    start = turns;
    EXPECT_EQ(lzh_decode(packed.data(), packed.size(), back), 0);
    decode_turns = turns - start;
    lzh_close();
    // Ends the loop of the counting task, which would otherwise run for ever.
    done = true;
  });
  m.timeslot = saved;
  // At least 65536 bytes of text give 256 or more expected turns. Both directions are measured by
  // the plain size, not the packed size, and one turn either way is allowed for the start and the
  // end.
  int expect = static_cast<int>(big.size() / 256);
  EXPECT_GE(encode_turns, expect - 1);
  EXPECT_LE(encode_turns, expect + 1);
  EXPECT_GE(decode_turns, expect - 1);
  EXPECT_LE(decode_turns, expect + 1);
}
