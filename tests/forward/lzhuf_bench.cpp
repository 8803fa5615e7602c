// LZHUF speed: compression and expansion in MB/s and the compressed size on a
// 10 MB mix of English text (the licence texts of the system, or the files
// named on the command line) and binary data (this program's own file), in
// 64 KiB pieces, 7 of text to 3 of binary. Best of three runs, one thread.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "forward/lzhuf.h"

namespace {
using bytes = std::vector<uint8_t>;
constexpr std::size_t total_size = 10 * 1000 * 1000;
constexpr std::size_t piece = 64 * 1024;
constexpr int runs = 3;

bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Appends n bytes of source to out, going round source as often as needed.
void take(bytes& out, const bytes& source, std::size_t& at, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) {
    out.push_back(source[at]);
    at = (at + 1) % source.size();
  }
}

template <class F>
double best_seconds(F f) {
  double best = 1e9;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (d.count() < best) best = d.count();
  }
  return best;
}

void measure(const char* name, const bytes& data) {
  bytes packed, back;
  double c = best_seconds([&] {
    if (lzh_encode(data.data(), data.size(), packed)) std::printf("encode failed\n");
  });
  double e = best_seconds([&] {
    if (lzh_decode(packed.data(), packed.size(), back)) std::printf("decode failed\n");
  });
  double mb = data.size() / 1e6;
  std::printf("%-7s %6.2f MB -> %9zu bytes (%5.1f %%)  compress %6.1f MB/s  expand %6.1f MB/s%s\n",
              name, mb, packed.size(), 100.0 * packed.size() / data.size(), mb / c, mb / e,
              back == data ? "" : "  ROUND TRIP DIFFERS");
}
}  // namespace

int main(int argc, char** argv) {
  bytes text;
  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      bytes b = read_file(argv[i]);
      text.insert(text.end(), b.begin(), b.end());
    }
  } else {
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      bytes b = read_file(e.path());
      text.insert(text.end(), b.begin(), b.end());
    }
  }
  bytes binary = read_file("/proc/self/exe");
  if (text.empty() || binary.empty()) {
    std::printf("no input\n");
    return 1;
  }
  std::printf("text source %zu bytes, binary source %zu bytes\n", text.size(), binary.size());

  bytes mix, text_only, binary_only;
  std::size_t at_text = 0, at_binary = 0, at_t2 = 0, at_b2 = 0;
  for (std::size_t i = 0; mix.size() < total_size; i++) {
    std::size_t n = std::min(piece, total_size - mix.size());
    if (i % 10 < 7)
      take(mix, text, at_text, n);
    else
      take(mix, binary, at_binary, n);
  }
  take(text_only, text, at_t2, total_size);
  take(binary_only, binary, at_b2, total_size);

  if (lzh_open(nullptr) != 0) return 1;
  measure("mix", mix);
  measure("text", text_only);
  measure("binary", binary_only);
  lzh_close();
  return 0;
}
