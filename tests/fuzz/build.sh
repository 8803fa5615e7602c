#!/usr/bin/env bash
# Builds the LZHUF fuzz target with libFuzzer and AddressSanitizer:
#   tests/fuzz/build.sh [cmake-build-dir]      (default: build)
# The coder is compiled with clang and linked to the kernel and util libraries
# of the given CMake build. Run it on a copy of the corpus, e.g.
#   mkdir -p /tmp/lzh-corpus && cp tests/fuzz/corpus/* /tmp/lzh-corpus/
#   build/lzhuf_fuzz -max_total_time=600 /tmp/lzh-corpus
# and add new finds back with -merge=1 tests/fuzz/corpus /tmp/lzh-corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$root" && realpath -m "${1:-build}")"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" > /dev/null
cmake --build "$build" -j"$(nproc)" --target vn_kernel vn_util > /dev/null
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root/tests" \
  "$root/tests/fuzz/lzhuf_fuzz.cpp" "$root/src/forward/lzhuf.cpp" "$root/src/forward/crc16.cpp" \
  -Wl,--start-group "$build/src/kernel/libvn_kernel.a" "$build/src/util/libvn_util.a" -Wl,--end-group \
  -lboost_context -pthread -o "$build/lzhuf_fuzz"
echo "$build/lzhuf_fuzz"
