// The LZHUF coder: the match tree and compressor, the adaptive Huffman tree,
// the position code tables, the bit packing, the expander, and the coder's
// lock "huffman" with its task-owned working memory (blocks "hu1".."hu8").
// The coding loops are templates over their byte source and sink, so that
// memory buffers and files share them.
#include "forward/lzhuf.h"
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include "forward/crc16.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/endian.h"

namespace {

constexpr int window = 2048;       // compressor window
constexpr int ring = 4096;         // expander ring buffer
constexpr int lookahead = 60;      // longest match
constexpr int threshold = 2;       // matches this short go as literals
constexpr int symbols = 256 - threshold + lookahead;   // literals, then lengths 3..60
constexpr int nodes = 2 * symbols - 1;                 // Huffman tree nodes
constexpr int root = nodes - 1;
constexpr unsigned max_freq = 0x8000;                  // root frequency that halves all
constexpr int nil = window;        // "no node" in the match tree
constexpr int key_roots = 4096;    // one tree per first byte and 4-bit value of the next two
constexpr uint32_t yield_every = 256;
constexpr unsigned huffman_wait_ms = 1300;
constexpr std::size_t input_block = 8192;
constexpr std::size_t stream_block = 4096;
const char* const huffman_lock = "huffman";

// The working memory, one task-owned block each, in allocation order.
enum { b_text, b_input, b_links, b_up, b_stream, b_freq, b_prnt, b_son, block_count };
struct block_spec {
  const char* label;
  std::size_t size;
};
constexpr block_spec blocks[block_count] = {
    {"hu1", 4155},    // compressor window with its mirror tail, or the expander ring
    {"hu2", 8194},    // the input block read from a source file
    {"hu3", 16386},   // match tree links: children of each node, then the roots
    {"hu4", 8194},    // for each tree node the place of the link to it
    {"hu5", 4097},    // the output block of the compressed stream
    {"hu6", 1256},    // Huffman frequencies, with a sentinel after the root
    {"hu7", 1882},    // Huffman parents of the nodes, then the leaf of each symbol
    {"hu8", 1254},    // Huffman children (first of two) or symbol + nodes for a leaf
};
static_assert(blocks[b_text].size >= ring + lookahead - 1);
static_assert(blocks[b_text].size >= window + lookahead + 16);   // 8-byte compares
static_assert(blocks[b_input].size >= input_block);
static_assert(blocks[b_links].size >= (2 * window + key_roots) * sizeof(int16_t));
static_assert(blocks[b_up].size >= (window + 1) * sizeof(int16_t));
static_assert(blocks[b_stream].size >= stream_block);
static_assert(blocks[b_freq].size == (nodes + 1) * sizeof(uint16_t));
static_assert(blocks[b_prnt].size == (nodes + symbols) * sizeof(int16_t));
static_assert(blocks[b_son].size == nodes * sizeof(int16_t));

struct coder_t {
  bool open = false;
  bool failed = false;
  int owner = -1;
  crc16* observer = nullptr;
  void* block[block_count] = {};
};
coder_t coder;

// The calling task holds the coder. The lock goes with its owner's end,
// which leaves a stale record behind: that one is not "mine".
bool coder_mine() { return coder.open && coder.owner == current_id && s_islocked(huffman_lock); }

template <class T>
T* mem(int b) {
  return static_cast<T*>(coder.block[b]);
}

// ---- position codes -------------------------------------------------------
// The upper 6 bits of a position field are sent with a prefix code of 3 to 8
// bits (lengths below; codes assigned in rising order), the lower 6 as they are.
constexpr std::array<uint8_t, 64> p_len = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Each code left-aligned in 8 bits.
constexpr std::array<uint8_t, 64> make_p_code() {
  std::array<uint8_t, 64> code{};
  unsigned next = 0;   // next free code, left-aligned in 8 bits
  for (int i = 0; i < 64; i++) {
    code[i] = static_cast<uint8_t>(next);
    next += 1u << (8 - p_len[i]);
  }
  return code;
}
constexpr std::array<uint8_t, 64> p_code = make_p_code();

// For each first byte of a position code: its upper 6 bits (d_code) and the
// length of its code (d_len).
struct d_tables {
  std::array<uint8_t, 256> code{}, len{};
};
constexpr d_tables make_d_tables() {
  d_tables d;
  for (int i = 0; i < 64; i++)
    for (int b = p_code[i]; b < p_code[i] + (1 << (8 - p_len[i])); b++) {
      d.code[b] = static_cast<uint8_t>(i);
      d.len[b] = p_len[i];
    }
  return d;
}
constexpr d_tables d_tab = make_d_tables();
static_assert(p_code[1] == 0x20 && p_code[11] == 0x88 && p_code[12] == 0x90 &&
              p_code[47] == 0xEE && p_code[63] == 0xFF);
static_assert(d_tab.code[0x1F] == 0 && d_tab.len[0x1F] == 3 && d_tab.code[0xFF] == 63 &&
              d_tab.len[0xC1] == 7 && d_tab.code[0xC1] == 24);

// ---- adaptive Huffman tree --------------------------------------------------
// Nodes are kept in order of rising frequency; the two children of a node are
// neighbours (son is the first of them). Leaves hold symbol + nodes in son,
// and prnt[symbol + nodes] is the leaf of a symbol.
struct huffman {
  uint16_t* freq = mem<uint16_t>(b_freq);
  int16_t* prnt = mem<int16_t>(b_prnt);
  int16_t* son = mem<int16_t>(b_son);

  void start() {
    for (int i = 0; i < symbols; i++) {
      freq[i] = 1;
      son[i] = static_cast<int16_t>(i + nodes);
      prnt[i + nodes] = static_cast<int16_t>(i);
    }
    for (int i = 0, j = symbols; j <= root; i += 2, j++) {
      freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
      son[j] = static_cast<int16_t>(i);
      prnt[i] = prnt[i + 1] = static_cast<int16_t>(j);
    }
    freq[nodes] = 0xFFFF;   // sentinel: stops the search for a higher place
    prnt[root] = 0;
  }

  // Halves all frequencies (rounding up) and builds the tree anew.
  void reconst() {
    int j = 0;
    for (int i = 0; i < nodes; i++)
      if (son[i] >= nodes) {
        freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
        son[j] = son[i];
        j++;
      }
    for (int i = 0, j = symbols; j < nodes; i += 2, j++) {
      unsigned f = freq[i] + freq[i + 1];
      int k = j - 1;
      while (f < freq[k]) k--;
      k++;
      std::memmove(&freq[k + 1], &freq[k], (j - k) * sizeof freq[0]);
      freq[k] = static_cast<uint16_t>(f);
      std::memmove(&son[k + 1], &son[k], (j - k) * sizeof son[0]);
      son[k] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < nodes; i++) {
      int k = son[i];
      prnt[k] = static_cast<int16_t>(i);
      if (k < nodes) prnt[k + 1] = static_cast<int16_t>(i);
    }
  }

  // Counts one more symbol c, moving nodes up to keep the order.
  [[gnu::always_inline]] void update(int c) {
    if (freq[root] == max_freq) reconst();
    c = prnt[c + nodes];
    do {
      unsigned k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        // l becomes the last node of lower frequency (the order makes it a
        // binary search; the sentinel ends it)
        l = static_cast<int>(std::lower_bound(freq + l + 1, freq + nodes + 1, k) - freq) - 1;
        freq[c] = freq[l];
        freq[l] = static_cast<uint16_t>(k);
        int i = son[c];
        prnt[i] = static_cast<int16_t>(l);
        if (i < nodes) prnt[i + 1] = static_cast<int16_t>(l);
        int j = son[l];
        son[l] = static_cast<int16_t>(i);
        prnt[j] = static_cast<int16_t>(c);
        if (j < nodes) prnt[j + 1] = static_cast<int16_t>(c);
        son[c] = static_cast<int16_t>(j);
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }
};

// ---- byte sources and sinks ---------------------------------------------------
struct memory_in {
  const uint8_t* p;
  const uint8_t* end;
  int get() { return p < end ? *p++ : -1; }
  bool failed() const { return false; }
};

struct file_in {
  FILE* f;
  uint8_t* block = mem<uint8_t>(b_input);
  std::size_t at = 0, end = 0;
  int get() {
    if (at == end) {
      at = 0;
      end = std::fread(block, 1, input_block, f);
      if (end == 0) return -1;
    }
    return block[at++];
  }
  bool failed() const { return std::ferror(f) != 0; }
};

struct vector_out {
  std::vector<uint8_t>& v;
  bool write(const uint8_t* data, std::size_t n) {
    v.insert(v.end(), data, data + n);
    return true;
  }
};

struct file_out {
  FILE* f;
  bool write(const uint8_t* data, std::size_t n) { return std::fwrite(data, 1, n, f) == n; }
};

// Hands written bytes to the sink and to the observer.
template <class Out>
struct emitter {
  Out& out;
  bool ok = true;
  void emit(const uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (coder.observer) coder.observer->add(data, n);
    if (ok && !out.write(data, n)) ok = false;
  }
};

// Lets other tasks run after every yield_every bytes read or written.
void pace(uint32_t before, uint32_t after) {
  if (before / yield_every != after / yield_every) t_yield(y_slice);
}

// ---- compressor -------------------------------------------------------------
// Binary search trees of the strings in the window, one per key. A string's
// key is its first byte and 4 bits of its next two, so that only strings that
// can match for 3 bytes or more share a tree. The links live in one array:
// the two children of node p side by side at 2p and 2p + 1, then the 4096
// roots; up[p] is the place of the link that points to node p, so that a
// node is unlinked without asking which child it is.
struct match_tree {
  uint8_t* text = mem<uint8_t>(b_text);
  int16_t* links = mem<int16_t>(b_links);
  int16_t* up = mem<int16_t>(b_up);
  int match_position = 0;   // position field (distance - 1) of the longest match
  int match_length = 0;

  static constexpr int roots = 2 * window;   // first root in links
  static constexpr int16_t gone = -1;        // up of a node not in a tree
  static constexpr int big_endian = std::endian::native == std::endian::big;

  static int key(const uint8_t* s) {
    unsigned x = s[1] ^ s[2];
    return (s[0] << 4) | ((x ^ (x >> 4)) & 15);
  }
  // The 8 bytes at p as a number whose order is that of the bytes.
  static uint64_t word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return big_endian ? w : __builtin_bswap64(w);
  }

  void init() {
    for (int i = 0; i < key_roots; i++) links[roots + i] = nil;
    for (int i = 0; i < window; i++) up[i] = gone;
  }

  void link(int at, int p) {
    links[at] = static_cast<int16_t>(p);
    up[p] = static_cast<int16_t>(at);   // up[nil] takes the writes for empty links
  }

  // Enters the string at r and finds the longest match for it. Among equal
  // lengths the smallest position field wins: the best match is the largest
  // length << 11 | (2047 - position), which keeps the descent free of
  // unpredictable branches (a best length below 3 is sent as literals
  // anyway). Both children of a node are read while it is compared. A
  // full-length match replaces the older node.
  [[gnu::always_inline]] void insert(int r) {
    const uint8_t* key_at = text + r;
    const uint64_t key1 = word(key_at + 1);   // the first byte is equal in the whole tree
    int slot = roots + key(key_at), q = links[slot], best = 0;
    links[2 * r] = links[2 * r + 1] = nil;
    while (q != nil) {
      uint32_t pair;
      std::memcpy(&pair, links + 2 * q, sizeof pair);
      uint64_t y = word(text + q + 1);
      int i, right;
      if (key1 != y) {
        i = 1 + std::countl_zero(key1 ^ y) / 8;
        right = key1 > y;
      } else {
        uint64_t x;
        i = 9;
        while ((x = word(key_at + i)) == (y = word(text + q + i)) && (i += 8) < lookahead) {}
        if (x != y) i += std::countl_zero(x ^ y) / 8;
        if (i >= lookahead) {   // a full match: the new node takes the old one's place
          replace(q, r);
          return set_match(lookahead << 11 | ((q - r) & (window - 1)));
        }
        right = x > y;
      }
      best = std::max(best, i << 11 | ((q - r) & (window - 1)));   // (q - r) & 2047 = 2047 - position
      slot = 2 * q + right;
      q = static_cast<int16_t>(pair >> (16 * (right ^ big_endian)));
    }
    links[slot] = static_cast<int16_t>(r);
    up[r] = static_cast<int16_t>(slot);
    set_match(best);
  }

  void set_match(int best) {
    match_length = best >> 11;
    match_position = window - 1 - (best & (window - 1));
  }

  void replace(int p, int r) {
    link(2 * r, links[2 * p]);
    link(2 * r + 1, links[2 * p + 1]);
    link(up[p], r);
    up[p] = gone;
  }

  [[gnu::always_inline]] void erase(int p) {
    int at = up[p];
    if (at == gone) return;
    int left = links[2 * p], right = links[2 * p + 1], q;
    if (left == nil || right == nil) {
      q = left + right - nil;   // the one child, or nil
    } else {   // the rightmost node of the left subtree takes p's place
      q = left;
      if (links[2 * q + 1] != nil) {
        do q = links[2 * q + 1];
        while (links[2 * q + 1] != nil);
        link(up[q], links[2 * q]);
        link(2 * q, left);
      }
      link(2 * q + 1, right);
    }
    link(at, q);
    up[p] = gone;
  }
};

// Packs codes most significant bit first into the stream block, 32 bits at
// a time.
template <class Out>
struct bit_writer {
  emitter<Out>& em;
  uint8_t* block = mem<uint8_t>(b_stream);
  std::size_t used = 0;
  uint64_t acc = 0;
  int bits = 0;   // pending bits in acc, always below 32 between calls

  void put(uint32_t code, int len) {   // code right-aligned, len <= 32
    acc = (acc << len) | code;
    bits += len;
    if (bits >= 32) {
      bits -= 32;
      if (used + 4 > stream_block) flush();
      put_be32(block + used, static_cast<uint32_t>(acc >> bits));
      used += 4;
    }
  }
  static void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void flush() {
    em.emit(block, used);
    used = 0;
  }
  void finish() {   // whole bytes of what is left, the last padded with zero bits
    flush();
    for (; bits > 0; bits -= 8)
      block[used++] = static_cast<uint8_t>(bits >= 8 ? acc >> (bits - 8) : acc << (8 - bits));
    flush();
  }
};

template <class Out>
void encode_char(huffman& h, bit_writer<Out>& w, int c) {
  // Walks from the leaf to the root; the bit of a node is its place among
  // its two neighbours. A root frequency below 2^15 keeps the tree under 25
  // levels deep, so the code fits 32 bits.
  uint32_t code = 0;
  int len = 0;
  for (int k = h.prnt[c + nodes]; k != root; k = h.prnt[k]) code |= static_cast<uint32_t>(k & 1) << len++;
  w.put(code, len);
  h.update(c);
}

template <class Out>
void encode_position(bit_writer<Out>& w, int position) {
  int upper = position >> 6;
  w.put(p_code[upper] >> (8 - p_len[upper]), p_len[upper]);
  w.put(position & 63, 6);
}

// Compresses exactly size bytes of in. 0 on success.
template <class In, class Out>
int compress(In& in, uint32_t size, Out& out) {
  emitter<Out> em{out};
  uint8_t header[lzh_header_size];
  put_le32(header, size);
  em.emit(header, sizeof header);

  huffman h;
  h.start();
  match_tree tree;
  tree.init();
  bit_writer<Out> w{em};
  uint8_t* text = tree.text;
  uint32_t taken = 0;
  auto next = [&]() -> int {
    if (taken == size) return -1;
    int c = in.get();
    if (c >= 0 && ++taken % yield_every == 0) t_yield(y_slice);
    return c;
  };

  int s = 0, r = window - lookahead;
  std::memset(text, ' ', r);
  std::memset(text + r, 0, blocks[b_text].size - r);
  int len = 0;
  for (int c; len < lookahead && (c = next()) >= 0; len++) text[r + len] = static_cast<uint8_t>(c);
  for (int i = 1; i <= lookahead; i++) tree.insert(r - i);
  tree.insert(r);
  while (len > 0) {
    if (tree.match_length > len) tree.match_length = len;
    if (tree.match_length <= threshold) {
      tree.match_length = 1;
      encode_char(h, w, text[r]);
    } else {
      encode_char(h, w, 255 - threshold + tree.match_length);
      encode_position(w, tree.match_position);
    }
    int last = tree.match_length, i = 0;
    for (int c; i < last && (c = next()) >= 0; i++) {
      tree.erase(s);
      text[s] = static_cast<uint8_t>(c);
      if (s < lookahead - 1) text[s + window] = static_cast<uint8_t>(c);
      s = (s + 1) & (window - 1);
      r = (r + 1) & (window - 1);
      tree.insert(r);
    }
    for (; i < last; i++) {
      tree.erase(s);
      s = (s + 1) & (window - 1);
      r = (r + 1) & (window - 1);
      if (--len) tree.insert(r);
    }
  }
  w.finish();
  return em.ok && taken == size && !in.failed() ? 0 : 1;
}

// ---- expander -----------------------------------------------------------------
// Reads the stream most significant bit first. Bits past the end of the
// input read as 0 and mark the stream short.
template <class In>
struct bit_reader {
  In& in;
  uint64_t buf = 0;   // next bits at the top, zeros after the count
  int count = 0;
  bool short_input = false;

  void refill() {   // to at least 57 bits unless the input ends
    for (int c; count <= 56 && (c = in.get()) >= 0; count += 8)
      buf |= static_cast<uint64_t>(c) << (56 - count);
  }
  void consume(int n) {
    if (n > count) {
      short_input = true;
      n = count;
    }
    buf <<= n;
    count -= n;
  }
  unsigned get(int n) {   // 1 <= n <= 8
    if (count < n) refill();
    unsigned v = static_cast<unsigned>(buf >> (64 - n));
    consume(n);
    return v;
  }
};

// Walks from the root to a leaf, one bit per level. The tree stays under 25
// levels deep, so one refill (57 bits) serves the whole walk.
template <class In>
int decode_char(huffman& h, bit_reader<In>& b) {
  if (b.count < 32) b.refill();
  uint64_t bits = b.buf;
  int c = h.son[root], n = 0;
  for (; c < nodes; n++, bits <<= 1) c = h.son[c + static_cast<int>(bits >> 63)];
  b.consume(n);
  c -= nodes;
  h.update(c);
  return c;
}

template <class In>
int decode_position(bit_reader<In>& b) {
  unsigned first = b.get(8);
  unsigned upper = d_tab.code[first];
  int extra = d_tab.len[first] - 2;   // bits of the lower 6 not yet in first (1 to 6)
  unsigned lower = (first << extra) | b.get(extra);
  return static_cast<int>((upper << 6) | (lower & 63));
}

// Expands a compressed file read from in. 0 on success.
template <class In, class Out>
int expand(In& in, Out& out) {
  uint8_t header[lzh_header_size];
  for (auto& c : header) {
    int v = in.get();
    if (v < 0) return 1;
    c = static_cast<uint8_t>(v);
  }
  uint32_t size = get_le32(header);
  if (size == 0 || size > lzh_max_length) return 1;

  emitter<Out> em{out};
  huffman h;
  h.start();
  bit_reader<In> bits{in};
  uint8_t* text = mem<uint8_t>(b_text);
  std::memset(text, ' ', ring);
  int r = ring - lookahead, flushed = r;
  uint32_t count = 0;
  while (count < size) {
    int c = decode_char(h, bits);
    uint32_t before = count;
    if (c < 256) {
      text[r++] = static_cast<uint8_t>(c);
      count++;
    } else {
      int from = r - decode_position(bits) - 1;
      int n = c - 255 + threshold;
      if (bits.short_input || n > static_cast<int>(size - count)) return 1;
      count += n;
      for (int k = 0; k < n; k++) {
        text[r] = text[(from + k) & (ring - 1)];
        if (++r == ring) {
          em.emit(text + flushed, r - flushed);
          r = flushed = 0;
        }
      }
    }
    if (bits.short_input) return 1;
    if (r == ring) {
      em.emit(text + flushed, r - flushed);
      r = flushed = 0;
    }
    pace(before, count);
  }
  em.emit(text + flushed, r - flushed);
  return em.ok && !in.failed() ? 0 : 1;
}

// The coder is usable by the calling task.
bool ready(const char* op) {
  t_setfunc(op);
  if (!coder_mine()) {
    trace(trace_serious, op, "coder not open");
    return false;
  }
  return !coder.failed;
}

}  // namespace

int lzh_open(crc16* observer) {
  t_setfunc("lzh_open");
  if (coder_mine()) {
    trace(trace_serious, "lzh_open", "coder already open");
    return 1;
  }
  while (!s_lock(huffman_lock))
    if (!t_delay(huffman_wait_ms)) return 1;   // cannot wait here
  coder = coder_t{};
  coder.open = true;
  coder.owner = current_id;
  coder.observer = observer;
  for (int i = 0; i < block_count; i++) {
    coder.block[i] = t_malloc(blocks[i].size, blocks[i].label);
    if (!coder.block[i]) coder.failed = true;
  }
  return coder.failed ? 1 : 0;
}

void lzh_close() {
  t_setfunc("lzh_close");
  if (!coder_mine()) return;
  for (void* b : coder.block)
    if (b) t_free(b);
  coder = coder_t{};
  s_unlock(huffman_lock);
}

int lzh_encode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (!ready("lzh_encode") || size == 0 || size > UINT32_MAX) return 1;
  memory_in in{data, data + size};
  vector_out sink{out};
  out.reserve(lzh_header_size + size / 2 + 64);
  int rc = compress(in, static_cast<uint32_t>(size), sink);
  if (rc) out.clear();
  return rc;
}

int lzh_decode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (!ready("lzh_decode")) return 1;
  if (size >= lzh_header_size) {
    // A stream codes at most 60 bytes per 10 bits: reserve no more than that.
    std::size_t bound = (size - lzh_header_size) * 48 + lookahead;
    out.reserve(std::min<std::size_t>(get_le32(data), std::min<std::size_t>(bound, lzh_max_length)));
  }
  memory_in in{data, data + size};
  vector_out sink{out};
  int rc = expand(in, sink);
  if (rc) out.clear();
  return rc;
}

int lzh_encode_file(const char* source, const char* target) {
  if (!ready("lzh_encode_file")) return 1;
  FILE* in = s_fopen(source, "srb");
  if (!in) {
    trace(trace_serious, "lzh_encode_file", "open %s error", source);
    return 1;
  }
  struct stat st {};
  if (fstat(fileno(in), &st) != 0 || st.st_size <= 0 || st.st_size > off_t{UINT32_MAX}) {
    trace(trace_serious, "lzh_encode_file", "%s: bad length %ld", source,
          static_cast<long>(st.st_size));
    s_fclose(in);
    return 1;
  }
  FILE* out = s_fopen(target, "swb");
  if (!out) {
    trace(trace_serious, "lzh_encode_file", "open %s error", target);
    s_fclose(in);
    return 1;
  }
  s_fsetopt(out, close_delete_on_kill);
  file_in fin{in};
  file_out fout{out};
  int rc = compress(fin, static_cast<uint32_t>(st.st_size), fout);
  if (std::fflush(out) != 0) rc = 1;
  if (rc) {
    trace(trace_serious, "lzh_encode_file", "%s -> %s failed", source, target);
    s_fsetopt(out, close_delete);
  }
  s_fclose(in);
  s_fclose(out);
  return rc;
}

int lzh_decode_file(const char* source, const char* target, long offset) {
  if (!ready("lzh_decode_file")) return 1;
  FILE* in = s_fopen(source, "srb");
  if (!in) {
    trace(trace_serious, "lzh_decode_file", "open %s error", source);
    return 1;
  }
  if (offset < 0 || std::fseek(in, offset, SEEK_SET) != 0) {
    trace(trace_serious, "lzh_decode_file", "%s: bad offset %ld", source, offset);
    s_fclose(in);
    return 1;
  }
  FILE* out = s_fopen(target, "swb");
  if (!out) {
    trace(trace_serious, "lzh_decode_file", "open %s error", target);
    s_fclose(in);
    return 1;
  }
  s_fsetopt(out, close_delete_on_kill);
  file_in fin{in};
  file_out fout{out};
  int rc = expand(fin, fout);
  if (std::fflush(out) != 0) rc = 1;
  if (rc) {
    trace(trace_log, "lzh_decode_file", "%s corrupt", source);
    s_fsetopt(out, close_delete);
  }
  s_fclose(in);
  s_fclose(out);
  return rc;
}
