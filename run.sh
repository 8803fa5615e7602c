#!/usr/bin/env bash
# Builds the mailbox and starts it on the home directory ./home (or
# $VARNUMA_HOME). A home without init.vrn (missing, empty, or holding only the
# files the sysop put there first, such as link.vrn) is filled from the
# default installation in dist/; files already there are kept. Arguments are
# passed to the mailbox (for example /N to run without the desktop).
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target varnuma
home="${VARNUMA_HOME:-$PWD/home}"
if [ ! -e "$home/init.vrn" ]; then
  mkdir -p "$home"
  cp -r -n dist/. "$home"/
  echo "filled the home directory $home from dist/"
fi
VARNUMA_HOME="$home" exec ./build/varnuma "$@"
