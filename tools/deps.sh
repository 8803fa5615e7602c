#!/usr/bin/env bash
# Installs the Debian packages the mailbox and its tests need, when missing.
set -euo pipefail
packages=(g++ cmake make libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev
          libncurses-dev tmux direwolf socat fbb gcc lintian dpkg-dev
          chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
