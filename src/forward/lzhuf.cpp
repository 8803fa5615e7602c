// The LZHUF coder: the match tree and compressor, the adaptive Huffman tree
// (with the expander's 8-bit shortcut over its top), the position code
// tables, the bit packing, the expander, and the coder's lock "huffman" with
// its task-owned working memory (blocks "hu1".."hu8").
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
static_assert(blocks[b_links].size >= 256 * sizeof(uint16_t));   // the expander's 8-bit shortcut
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
  // The expander's shortcut over the top of the tree (null for the
  // compressor): for each value of the next 8 bits, the node reached from
  // the root, a leaf or the node at depth 8, with its depth << 10. A node
  // that moves changes only the entries that pass through it, which are
  // filled anew then.
  uint16_t* top = nullptr;
  static constexpr int top_bits = 8;
  static constexpr int max_depth = 25;   // of any node while the root frequency stays below 2^15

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
    prnt[root] = root;   // its own parent: a walk up ends there
    if (top) fill_top(root, 0, 0);
  }

  // Fills the entries of the shortcut below node x, which has the given
  // code of depth bits.
  void fill_top(int x, unsigned code, int depth) {
    if (depth == top_bits || son[x] >= nodes) {
      unsigned first = code << (top_bits - depth), n = 1u << (top_bits - depth);
      for (unsigned i = 0; i < n; i++) top[first + i] = static_cast<uint16_t>(x | depth << 10);
      return;
    }
    fill_top(son[x], code << 1, depth + 1);
    fill_top(son[x] + 1, code << 1 | 1, depth + 1);
  }
  // After node x changed its children: the entries that pass through x, if
  // it lies above depth 8.
  void refresh_top(int x) {
    unsigned code = 0;
    int depth = 0;
    for (int a = x; a != root; a = prnt[a]) {
      if (++depth == top_bits) return;
      code |= static_cast<unsigned>(a & 1) << (depth - 1);
    }
    fill_top(x, code, depth);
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

  // Counts one more at node c. When c overtakes the nodes above it in the
  // order, it trades places (with its subtree) with the last node of lower
  // frequency; returns where the node is now.
  [[gnu::always_inline]] int count(int c) {
    unsigned k = ++freq[c];
    int l = c + 1;
    if (k > freq[l]) [[unlikely]] {
      // l becomes the last node of lower frequency. About half the time
      // that is the next node, l itself; otherwise a binary search over the
      // order, without branches (the sentinel ends it).
      if (freq[l + 1] < k) {
        const uint16_t* base = freq + l + 1;
        for (int n = nodes + 1 - (l + 1); n > 1;) {
          int half = n / 2;
          base = base[half - 1] < k ? base + half : base;
          n -= half;
        }
        l = static_cast<int>(base - freq) - (*base >= k);
      }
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
      return l;
    }
    return c;
  }

  // Counts one more symbol c: its leaf and every node above it.
  [[gnu::always_inline]] void update(int c) {
    if (freq[root] == max_freq) reconst();
    for (c = prnt[c + nodes]; (c = count(c)) != root;) c = prnt[c];
  }

  // Counts one more symbol c that the expander has just read with the given
  // code of depth bits, and keeps the shortcut in step: a move changes the
  // children of both places, so the entries through them are filled anew.
  // The usual single move needs no walk: the old place lies on the path
  // just read, the new one on the path walked up.
  [[gnu::always_inline]] void update_read(int c, unsigned code, int depth) {
    if (freq[root] == max_freq) {   // the tree is built anew, so is the shortcut
      update(c);
      fill_top(root, 0, 0);
      return;
    }
    // Up to the first move. The walk is counted by the depth rather than
    // ended at the root, so that its end is known before the loads up the
    // tree come in.
    int k = prnt[c + nodes], steps = 0;
    for (;;) {
      unsigned f = freq[k] + 1u;
      if (f > freq[k + 1]) break;
      freq[k] = static_cast<uint16_t>(f);
      if (steps == depth) return;   // k is the root
      k = prnt[k];
      steps++;
    }
    // On from the first move. The places the node comes to lie on the path
    // walked up, which gives their depths and codes; the places left behind
    // are found by walking up from each, unless the first move is the only
    // one: then its old place lies on the path just read.
    int from = k, to = count(k), moves = 0;
    // Further moves: the place left, the place reached and its step above to.
    int16_t left_at[max_depth], placed_at[max_depth], step_at[max_depth];
    unsigned to_code = 0;   // of the path from to upwards, to's bit lowest
    int to_depth = 0;
    bool whole = false;
    for (k = to; k != root;) {
      to_code |= static_cast<unsigned>(k & 1) << to_depth++;
      int a = prnt[k];
      k = count(a);
      if (k != a) [[unlikely]] {
        if (moves == max_depth) {   // cannot be: one move per level at most
          whole = true;
          continue;
        }
        left_at[moves] = static_cast<int16_t>(a);
        placed_at[moves] = static_cast<int16_t>(k);
        step_at[moves++] = static_cast<int16_t>(to_depth);
      }
    }
    if (whole) {
      fill_top(root, 0, 0);
      return;
    }
    if (to_depth < top_bits) fill_top(to, to_code, to_depth);
    if (moves == 0) {
      if (depth - steps < top_bits) fill_top(from, code >> steps, depth - steps);
      return;
    }
    refresh_top(from);
    for (int i = 0; i < moves; i++) {
      refresh_top(left_at[i]);
      if (to_depth - step_at[i] < top_bits) fill_top(placed_at[i], to_code >> step_at[i], to_depth - step_at[i]);
    }
  }

  // The code of symbol c in the tree as it stands (len bits, right-aligned),
  // then counts c. The bit of a node is its place among its two
  // neighbours. Code and count walk up together until the first node that
  // moves; the rest of the code is read before the move, as the moves
  // further up would change the path. A root frequency below 2^15 keeps the
  // tree under 25 levels deep, so the code fits 32 bits.
  [[gnu::always_inline]] uint32_t code_and_update(int c, int& len) {
    uint32_t code = 0;
    int n = 0;
    int k = prnt[c + nodes];
    if (freq[root] == max_freq) {   // rebuilt by update, after the code is read
      for (; k != root; k = prnt[k]) code |= static_cast<uint32_t>(k & 1) << n++;
      update(c);
    } else {
      for (;;) {
        unsigned f = freq[k] + 1u;
        if (f > freq[k + 1]) [[unlikely]] {
          for (int a = k; a != root; a = prnt[a]) code |= static_cast<uint32_t>(a & 1) << n++;
          while ((k = count(k)) != root) k = prnt[k];
          break;
        }
        freq[k] = static_cast<uint16_t>(f);
        if (k == root) break;
        code |= static_cast<uint32_t>(k & 1) << n++;
        k = prnt[k];
      }
    }
    len = n;
    return code;
  }
};

// ---- byte sources and sinks ---------------------------------------------------
// A source hands out its bytes from the span [at, end); refill moves the
// span on and fails at the end of the input.
struct memory_in {
  const uint8_t* at;
  const uint8_t* end;
  bool refill() { return false; }
  bool failed() const { return false; }
};

struct file_in {
  FILE* f;
  std::size_t limit;   // bytes that may still be read
  uint8_t* block = mem<uint8_t>(b_input);
  const uint8_t* at = block;
  const uint8_t* end = block;
  bool refill() {
    std::size_t n = std::fread(block, 1, std::min(input_block, limit), f);
    limit -= n;
    at = block;
    end = block + n;
    return n > 0;
  }
  bool failed() const { return std::ferror(f) != 0; }
};

// The next byte of a source, or -1 at its end.
template <class In>
[[gnu::always_inline]] inline int get_byte(In& in) {
  return in.at < in.end || in.refill() ? *in.at++ : -1;
}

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
  // right when key > y, otherwise left; without a branch, as the direction
  // at each node of the descent cannot be foretold.
  static std::ptrdiff_t pick(uint64_t key, uint64_t y, std::ptrdiff_t left, std::ptrdiff_t right) {
#if defined(__x86_64__)
    asm("cmpq %[y], %[key]\n\tcmovaq %[right], %[left]"
        : [left] "+r"(left)
        : [key] "r"(key), [y] "r"(y), [right] "r"(right)
        : "cc");
    return left;
#else
    return key > y ? right : left;
#endif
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

  // Enters the string at r and, with find, records the longest match for
  // it. Among equal lengths the smallest position field wins: the best match
  // is the largest length << 11 | (2047 - position), which keeps the descent
  // free of unpredictable branches (a best length below 3 is sent as
  // literals anyway). Only the string where the next code starts needs its
  // match; the others inside a match are entered without keeping score. The
  // children are loaded beside the compare and the next node is picked
  // without a branch, which keeps the descent a short chain. A full-length
  // match replaces the older node.
  template <bool find>
  [[gnu::always_inline]] void insert(int r) {
    const uint8_t* key_at = text + r;
    const uint64_t key1 = word(key_at + 1);   // the first byte is equal in the whole tree
    std::ptrdiff_t slot = roots + key(key_at), q = links[slot];
    int best = 0;
    links[2 * r] = links[2 * r + 1] = nil;
    while (q != nil) {
      std::ptrdiff_t left = links[2 * q], right = links[2 * q + 1];
      uint64_t y = word(text + q + 1);
      std::ptrdiff_t next = pick(key1, y, left, right);
      bool go_right = key1 > y;
      int i = 1 + std::countl_zero(key1 ^ y) / 8;
      if (key1 == y) [[unlikely]] {
        uint64_t x;
        i = 9;
        while ((x = word(key_at + i)) == (y = word(text + q + i)) && (i += 8) < lookahead) {}
        if (x != y) i += std::countl_zero(x ^ y) / 8;
        if (i >= lookahead) {   // a full match: the new node takes the old one's place
          replace(static_cast<int>(q), r);
          if constexpr (find) set_match(lookahead << 11 | ((static_cast<int>(q) - r) & (window - 1)));
          return;
        }
        go_right = x > y;
        next = go_right ? right : left;
      }
      if constexpr (find)   // (q - r) & 2047 = 2047 - position
        best = std::max(best, i << 11 | ((static_cast<int>(q) - r) & (window - 1)));
      slot = 2 * q + go_right;
      q = next;
    }
    links[slot] = static_cast<int16_t>(r);
    up[r] = static_cast<int16_t>(slot);
    if constexpr (find) set_match(best);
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
  int len;
  uint32_t code = h.code_and_update(c, len);
  w.put(code, len);
}

template <class Out>
void encode_position(bit_writer<Out>& w, int position) {
  int upper = position >> 6;
  w.put(static_cast<uint32_t>(p_code[upper] >> (8 - p_len[upper])) << 6 | (position & 63), p_len[upper] + 6);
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
  uint32_t taken = 0;   // the source holds exactly size bytes, or fewer when it fails
  auto next = [&]() -> int {
    int c = get_byte(in);
    if (c >= 0) taken++;
    return c;
  };

  int s = 0, r = window - lookahead;
  std::memset(text, ' ', r);
  std::memset(text + r, 0, blocks[b_text].size - r);
  int len = 0;
  for (int c; len < lookahead && (c = next()) >= 0; len++) text[r + len] = static_cast<uint8_t>(c);
  // Moves the window on by one byte: the oldest string leaves its tree, the
  // next byte of the text (if any is left) comes in, and the string at r
  // goes in.
  auto step = [&]<bool find>() {
    tree.erase(s);
    int c = next();
    if (c >= 0) {
      text[s] = static_cast<uint8_t>(c);
      if (s < lookahead - 1) text[s + window] = static_cast<uint8_t>(c);
    } else {
      len--;
    }
    s = (s + 1) & (window - 1);
    r = (r + 1) & (window - 1);
    if (len) tree.insert<find>(r);
  };
  for (int i = 1; i <= lookahead; i++) tree.insert<false>(r - i);
  tree.insert<true>(r);
  while (len > 0) {
    if (tree.match_length > len) tree.match_length = len;
    if (tree.match_length <= threshold) {
      tree.match_length = 1;
      encode_char(h, w, text[r]);
    } else {
      encode_char(h, w, 255 - threshold + tree.match_length);
      encode_position(w, tree.match_position);
    }
    uint32_t before = taken;
    for (int i = 1; i < tree.match_length; i++) step.template operator()<false>();
    step.template operator()<true>();
    pace(before, taken);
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
    for (int c; count <= 56 && (c = get_byte(in)) >= 0; count += 8)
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

// Looks up the first 8 bits in the shortcut, then walks on one bit per
// level if the leaf lies deeper. The tree stays under 25 levels deep, so
// one refill (57 bits) serves the whole walk.
template <class In>
int decode_char(huffman& h, bit_reader<In>& b) {
  if (b.count < 32) b.refill();
  uint64_t bits = b.buf;
  unsigned e = h.top[bits >> (64 - huffman::top_bits)];
  int n = static_cast<int>(e >> 10);
  int c = h.son[e & 1023];
  if (c < nodes) {
    for (bits <<= huffman::top_bits; c < nodes; n++, bits <<= 1) c = h.son[c + static_cast<int>(bits >> 63)];
  }
  unsigned code = static_cast<unsigned>(b.buf >> (64 - n));
  b.consume(n);
  c -= nodes;
  h.update_read(c, code, n);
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
    int v = get_byte(in);
    if (v < 0) return 1;
    c = static_cast<uint8_t>(v);
  }
  uint32_t size = get_le32(header);
  if (size == 0 || size > lzh_max_length) return 1;

  emitter<Out> em{out};
  huffman h;
  h.top = mem<uint16_t>(b_links);   // the match tree's links are free here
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

// The source of a file coding, open for reading; a trace line when it cannot be opened.
FILE* open_source(const char* op, const char* source) {
  FILE* in = s_fopen(source, "srb");
  if (!in) trace(trace_serious, op, "open %s error", source);
  return in;
}

// The target of a file coding: deleted when the task is killed meanwhile.
// When it cannot be opened, a trace line and the source is closed.
FILE* open_target(const char* op, const char* target, FILE* in) {
  FILE* out = s_fopen(target, "swb");
  if (!out) {
    trace(trace_serious, op, "open %s error", target);
    s_fclose(in);
    return nullptr;
  }
  s_fsetopt(out, close_delete_on_kill);
  return out;
}

// Ends a file coding with its result rc: a target that failed (in the coding
// or at the last write) is deleted. Returns rc, 1 when the write failed.
int close_files(FILE* in, FILE* out, int rc) {
  if (std::fflush(out) != 0) rc = 1;
  if (rc) s_fsetopt(out, close_delete);
  s_fclose(in);
  s_fclose(out);
  return rc;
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
  FILE* in = open_source("lzh_encode_file", source);
  if (!in) return 1;
  struct stat st {};
  if (fstat(fileno(in), &st) != 0 || st.st_size <= 0 || st.st_size > off_t{UINT32_MAX}) {
    trace(trace_serious, "lzh_encode_file", "%s: bad length %ld", source,
          static_cast<long>(st.st_size));
    s_fclose(in);
    return 1;
  }
  FILE* out = open_target("lzh_encode_file", target, in);
  if (!out) return 1;
  file_in fin{in, static_cast<std::size_t>(st.st_size)};
  file_out fout{out};
  int rc = close_files(in, out, compress(fin, static_cast<uint32_t>(st.st_size), fout));
  if (rc) trace(trace_serious, "lzh_encode_file", "%s -> %s failed", source, target);
  return rc;
}

int lzh_decode_file(const char* source, const char* target, long offset) {
  if (!ready("lzh_decode_file")) return 1;
  FILE* in = open_source("lzh_decode_file", source);
  if (!in) return 1;
  if (offset < 0 || std::fseek(in, offset, SEEK_SET) != 0) {
    trace(trace_serious, "lzh_decode_file", "%s: bad offset %ld", source, offset);
    s_fclose(in);
    return 1;
  }
  FILE* out = open_target("lzh_decode_file", target, in);
  if (!out) return 1;
  file_in fin{in, SIZE_MAX};
  file_out fout{out};
  int rc = close_files(in, out, expand(fin, fout));
  if (rc) trace(trace_log, "lzh_decode_file", "%s corrupt", source);
  return rc;
}
