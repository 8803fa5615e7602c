#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and AddressSanitizer:
#   tests/fuzz/build.sh [cmake-build-dir]      (default: build)
# The code under test is compiled with clang (so that the fuzzer sees its
# coverage) and linked to the libraries of the given CMake build:
#   lzhuf_fuzz    the LZHUF coder (corpus tests/fuzz/corpus)
#   rline_fuzz    the R: line readers (corpus tests/fuzz/rline_corpus)
#   header_fuzz   the header-line parser (corpus tests/fuzz/header_corpus)
#   sid_fuzz      the SID parser (corpus tests/fuzz/sid_corpus)
#   proposal_fuzz the FBB proposal and answer lines (tests/fuzz/proposal_corpus)
#   block_fuzz    the compressed-mail receiver (tests/fuzz/block_corpus)
#   wpline_fuzz   the white-pages entry readers (corpus tests/fuzz/wpline_corpus)
# Run one on a copy of its corpus, e.g.
#   mkdir -p /tmp/lzh-corpus && cp tests/fuzz/corpus/* /tmp/lzh-corpus/
#   build/lzhuf_fuzz -max_total_time=600 /tmp/lzh-corpus
# and add new finds back with -merge=1 tests/fuzz/corpus /tmp/lzh-corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$root" && realpath -m "${1:-build}")"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" > /dev/null
cmake --build "$build" -j4 --target vn_kernel vn_util vn_config vn_link vn_store > /dev/null
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/src" -I"$root/tests")
libs() {
  local l=()
  for lib in "$@"; do l+=("$build/src/$lib/libvn_$lib.a"); done
  echo -Wl,--start-group "${l[@]}" -Wl,--end-group -lboost_context -lncursesw -pthread
}
src="$root/src"
clang++ "${flags[@]}" "$root/tests/fuzz/lzhuf_fuzz.cpp" "$src/forward/lzhuf.cpp" "$src/forward/crc16.cpp" \
  $(libs kernel util) -o "$build/lzhuf_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/rline_fuzz.cpp" "$src/util/callsign.cpp" "$src/util/time.cpp" \
  "$src/util/strings.cpp" $(libs util config kernel) -o "$build/rline_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/header_fuzz.cpp" "$src/store/header.cpp" "$src/util/callsign.cpp" \
  "$src/util/strings.cpp" "$src/util/codes.cpp" $(libs store link config util kernel) -o "$build/header_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/wpline_fuzz.cpp" "$src/forward/wpparse.cpp" "$src/util/callsign.cpp" \
  "$src/util/time.cpp" "$src/util/strings.cpp" $(libs util config kernel) -o "$build/wpline_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/sid_fuzz.cpp" "$src/forward/sid.cpp" -o "$build/sid_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/proposal_fuzz.cpp" "$src/forward/fbbframe.cpp" "$src/forward/crc16.cpp" \
  $(libs kernel util) -o "$build/proposal_fuzz"
clang++ "${flags[@]}" "$root/tests/fuzz/block_fuzz.cpp" "$src/forward/fbbframe.cpp" "$src/forward/crc16.cpp" \
  $(libs kernel util) -o "$build/block_fuzz"
echo "$build/lzhuf_fuzz $build/rline_fuzz $build/header_fuzz $build/wpline_fuzz $build/sid_fuzz $build/proposal_fuzz $build/block_fuzz"
