#!/usr/bin/env bash
# Builds the mailbox and starts it on the home directory ./home, which is made
# from the default installation in dist/ on the first run. Arguments are passed
# to the mailbox (for example /N to run without the desktop).
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target varnuma
home="${VARNUMA_HOME:-$PWD/home}"
if [ ! -d "$home" ]; then
  mkdir -p "$home"
  cp -r dist/. "$home"/
  echo "made the home directory $home from dist/"
fi
VARNUMA_HOME="$home" exec ./build/varnuma "$@"
