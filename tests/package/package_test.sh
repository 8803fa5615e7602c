#!/usr/bin/env bash
# The Debian package of this build: made with cpack, its contents and
# maintainer scripts, lintian without errors, the unit checked by
# systemd-analyze where it exists, and the packaged binary started from the
# extracted tree on a fresh home (filled from the packaged default
# installation), answering on its console socket and stopping in order on
# SIGTERM. Argument: the build folder.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/varnuma-package-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

cd "$build"
cpack -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/varnuma_*_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/varnuma ./lib/systemd/system/varnuma.service \
            ./usr/share/man/man8/varnuma.8.gz ./usr/share/doc/varnuma/copyright \
            ./usr/share/doc/varnuma/changelog.gz ./usr/share/varnuma/dist/init.vrn \
            ./usr/share/varnuma/dist/msg/messages.gb ./usr/share/varnuma/dist/crontab.vrn; do
  grep -q " $path\$" <<< "$contents" || fail "the package lacks $path"
done
dpkg-deb -I "$deb" postinst | grep -q "adduser --system" || fail "postinst makes no system user"
dpkg-deb -f "$deb" Depends | grep -q "libboost-context" || fail "no library dependencies"
if command -v lintian > /dev/null; then
  lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
  lintian --fail-on error "$deb" > /dev/null 2>&1 || fail "lintian reports errors"
fi

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
unit=$tree/lib/systemd/system/varnuma.service
for line in Type=notify WatchdogSec= Restart=on-failure User=varnuma StateDirectory=varnuma \
            ProtectSystem=strict PrivateTmp=yes NoNewPrivileges=yes ReadWritePaths=/var/lib/varnuma; do
  grep -q "^$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze > /dev/null; then
  # the binary where the tree holds it; everything else as packaged
  mkdir "$work/unit"
  sed "s|/usr/bin/varnuma|$tree/usr/bin/varnuma|" "$unit" > "$work/unit/varnuma.service"
  systemd-analyze verify --man=no "$work/unit/varnuma.service" || fail "systemd-analyze verify"
fi

# a fresh home; no TCP port, so that the test shares nothing with others
home=$work/home
mkdir "$home"
printf '[tcp]\n' > "$home/link.vrn"
VARNUMA_HOME=$home VARNUMA_DIST=$tree/usr/share/varnuma/dist \
  "$tree/usr/bin/varnuma" /N > "$work/run.log" 2>&1 < /dev/null &
pid=$!
for _ in $(seq 100); do
  [ -S "$home/console.sock" ] && grep -q mbmainbegin "$home/trace/syslog.vrn" 2> /dev/null && break
  sleep 0.1
done
[ -S "$home/console.sock" ] || { cat "$work/run.log"; fail "no console socket"; }
[ -f "$home/init.vrn" ] && [ -f "$home/msg/messages.gb" ] || fail "the home was not filled from dist"
answer=$( (printf '.\r\n'; sleep 1; printf 'VERSION\r\n'; sleep 2) |
  timeout 10 socat - "UNIX-CONNECT:$home/console.sock" || true)
grep -q "VRN-Home:  $home" <<< "$answer" || { echo "$answer"; fail "no answer on the console socket"; }
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" = 0 ] || { cat "$work/run.log"; fail "exit code $rc after SIGTERM"; }
grep -q "stop V1.03 Linux (signal)" "$home/trace/syslog.vrn" || fail "no orderly stop"
echo "package $(basename "$deb"): built, checked and started from its tree"
