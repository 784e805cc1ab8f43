#!/bin/bash
# The updater beside the standard tools, in one run, as ratios (ours / theirs, lower is
# better):
#   - a 256 MiB artifact downloaded from the loopback update server and verified (size and
#     SHA-256), against curl -o followed by sha256sum; also the growth of resident memory
#     over a 1 KiB download;
#   - Extract of a 200 MiB one-file archive, against GNU tar -xzf.
# Uses the release build's vantrell-test-feed (built here when missing).
#
#   bench/updater_load.sh [build dir, default build/release]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
FEED=$BUILD/internal/platform/updater/testfeed/vantrell-test-feed
if [ ! -x "$FEED" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target vantrell-test-feed -j 3 >/dev/null
fi
WORK=$(mktemp -d /tmp/vt-updater-bench-XXXXXX)
SERVER=
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Seconds (and the peak resident KiB) of one command, its output discarded.
measure() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null
  cat "$WORK/time"
}
ratio() { echo "scale=2; $1 / $2" | bc; }

mkdir -p "$WORK/feed"
head -c $((256 << 20)) /dev/urandom >"$WORK/feed/big.bin"
head -c 1024 /dev/urandom >"$WORK/feed/small.bin"
BIG_SHA=$(sha256sum "$WORK/feed/big.bin" | cut -c1-64)
SMALL_SHA=$(sha256sum "$WORK/feed/small.bin" | cut -c1-64)
"$FEED" serve "$WORK" >"$WORK/port" &
SERVER=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(sed 's/[^0-9]//g' "$WORK/port")
URL=http://127.0.0.1:$PORT/feed

read -r _ small_rss < <(measure "$FEED" download "$URL/small.bin" 1024 "$SMALL_SHA" "$WORK/dl/small")
read -r ours ours_rss < <(measure "$FEED" download "$URL/big.bin" $((256 << 20)) "$BIG_SHA" "$WORK/dl/big")
rm -f "$WORK/dl/big"
read -r theirs _ < <(measure sh -c "curl -s --noproxy '*' -o '$WORK/curl.bin' '$URL/big.bin' && sha256sum '$WORK/curl.bin'")
echo "download 256 MiB + verify: ours ${ours}s, curl -o + sha256sum ${theirs}s," \
  "ratio $(ratio "$ours" "$theirs"); resident memory growth $(( (ours_rss - small_rss) / 1024 )) MiB"
rm -f "$WORK/curl.bin" "$WORK/feed/big.bin"

mkdir -p "$WORK/src" "$WORK/ours" "$WORK/tar"
head -c $((200 << 20)) /dev/urandom >"$WORK/src/app"
tar -C "$WORK/src" -czf "$WORK/app.tar.gz" app
rm -f "$WORK/src/app"
read -r ours _ < <(measure "$FEED" extract "$WORK/app.tar.gz" "$WORK/ours")
read -r theirs _ < <(measure tar -C "$WORK/tar" -xzf "$WORK/app.tar.gz")
echo "extract 200 MiB one-file archive: ours ${ours}s, tar -xzf ${theirs}s," \
  "ratio $(ratio "$ours" "$theirs")"
