#!/bin/bash
# An in-place update beside doing it by hand, in one run: the time from UpdateService.Install
# to the new build's ready line (less the 2 s the launch watches its successor), against
# tar -xzf of the same archive, mv into place and a start of the new build by hand up to its
# ready line; the ratio, ours / by hand (aim: at most 2). The builds are the harness and its
# next version (0.9.1) of the build folder; the update server is the tests' loopback feed.
#
#   bench/install_load.sh [build dir, default build/release] [rounds, default 3]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
ROUNDS=${2:-3}
HARNESS=$BUILD/internal/harness/vantrell-harness
NEXT=$BUILD/internal/harness/vantrell-harness-next
FEED=$BUILD/internal/platform/updater/testfeed/vantrell-test-feed
LOAD_NAME=install-load
source "$ROOT/bench/load_common.sh"
need_tools openssl tar python3
for b in "$HARNESS" "$NEXT" "$FEED"; do
  [ -x "$b" ] || { echo "missing $b: build vantrell-harness, vantrell-harness-next and vantrell-test-feed"; exit 1; }
done

now() { date +%s.%N; }
# Waits (at most 120 s) until FILE has N lines.
wait_lines() {
  for _ in $(seq 12000); do
    [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.01
  done
  echo "no ready line $2 in $1"; exit 1
}
# The field of line N of a ready record: field FILE N KEY
field() { sed -n "$2p" "$1" | python3 -c "import json,sys; print(json.load(sys.stdin)['$3'])"; }
call() { env -u http_proxy -u HTTP_PROXY "$HARNESS" call "$@"; }

# The release: the next build packed as the one file of the archive, its manifest signed with
# a key made here.
mkdir -p "$WORK/stage" "$WORK/feed/feed"
cp "$NEXT" "$WORK/stage/Vantrell.AppImage"
ARCHIVE=$WORK/feed/feed/Vantrell-0.9.1-linux-amd64.tar.gz
tar -C "$WORK/stage" -czf "$ARCHIVE" Vantrell.AppImage
openssl genpkey -algorithm ed25519 -out "$WORK/key.pem" 2>/dev/null
KEY=$(openssl pkey -in "$WORK/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
python3 - "$ARCHIVE" "$WORK/payload" <<'EOF'
import hashlib, json, os, sys
archive, out = sys.argv[1], sys.argv[2]
data = open(archive, "rb").read()
m = {"product": "vantrell", "channel": "stable", "version": "0.9.1",
     "publishedAt": "2025-01-01T00:00:00Z", "notes": "", "critical": False,
     "artifacts": {"linux-amd64": {"url": os.path.basename(archive), "size": len(data),
                                   "sha256": hashlib.sha256(data).hexdigest()}}}
open(out, "w").write(json.dumps(m, separators=(",", ":")))
EOF
openssl pkeyutl -sign -inkey "$WORK/key.pem" -rawin -in "$WORK/payload" -out "$WORK/signature"
python3 - "$WORK/payload" "$WORK/signature" "$WORK/feed/feed/stable.json" <<'EOF'
import base64, json, sys
p, s, out = (open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3])
json.dump({"payload": base64.b64encode(p).decode(), "signature": base64.b64encode(s).decode()},
          open(out, "w"))
EOF
"$FEED" serve "$WORK/feed" >"$WORK/feed.port" & PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/feed.port" ] && break; sleep 0.1; done
FEED_URL=http://127.0.0.1:$(sed 's/[^0-9]//g' "$WORK/feed.port")/feed/

ours_total=0 theirs_total=0
for round in $(seq "$ROUNDS"); do
  R=$WORK/round-$round
  mkdir -p "$R/app" "$R/home" "$R/hand/app" "$R/hand/home" "$R/hand/unpack"
  cp "$HARNESS" "$R/app/Vantrell.AppImage"
  # Ours: the installed 0.9.0 downloads the release, then installs and restarts into it.
  mkfifo "$R/in"
  HOME=$R/home XDG_DATA_HOME=$R/data XDG_CONFIG_HOME=$R/config XDG_CACHE_HOME=$R/cache \
    APPIMAGE=$R/app/Vantrell.AppImage VANTRELL_UPDATE_FEED=$FEED_URL \
    VANTRELL_HARNESS_FEED_KEYS=$KEY VANTRELL_HARNESS_READY=$R/ready \
    "$R/app/Vantrell.AppImage" serve <"$R/in" >/dev/null 2>&1 & PIDS+=($!)
  exec 3>"$R/in"
  wait_lines "$R/ready" 1
  BRIDGE=$(field "$R/ready" 1 bridge)
  call "$BRIDGE" UpdateService.Check '[]' >/dev/null
  for _ in $(seq 1200); do
    call "$BRIDGE" UpdateService.State '[]' | grep -q '"status":"ready"' && break
    sleep 0.1
  done
  start=$(now)
  call "$BRIDGE" UpdateService.Install '[]' >/dev/null
  wait_lines "$R/ready" 2
  ours=$(echo "$(now) - $start - 2" | bc)
  exec 3>&-
  kill "$(field "$R/ready" 2 pid)" 2>/dev/null || true

  # By hand: unpack, move into place, start and wait for the ready line.
  cp "$HARNESS" "$R/hand/app/Vantrell.AppImage"
  start=$(now)
  tar -C "$R/hand/unpack" -xzf "$ARCHIVE"
  mv -f "$R/hand/unpack/Vantrell.AppImage" "$R/hand/app/Vantrell.AppImage"
  HOME=$R/hand/home XDG_DATA_HOME=$R/hand/data XDG_CONFIG_HOME=$R/hand/config \
    XDG_CACHE_HOME=$R/hand/cache VANTRELL_HARNESS_READY=$R/hand/ready \
    "$R/hand/app/Vantrell.AppImage" serve </dev/null >/dev/null 2>&1 & hand=$!
  PIDS+=($hand)
  wait_lines "$R/hand/ready" 1
  theirs=$(echo "$(now) - $start" | bc)
  kill "$hand" 2>/dev/null || true
  wait "$hand" 2>/dev/null || true
  printf 'round %d: install to serving %.2fs, tar -xzf + mv + start %.2fs\n' "$round" "$ours" "$theirs"
  ours_total=$(echo "$ours_total + $ours" | bc)
  theirs_total=$(echo "$theirs_total + $theirs" | bc)
  rm -rf "$R"
done
printf 'install to serving (less the 2 s launch watch): ours %.2fs, by hand %.2fs, ratio %s (aim <= 2)\n' \
  "$(echo "$ours_total / $ROUNDS" | bc -l)" "$(echo "$theirs_total / $ROUNDS" | bc -l)" \
  "$(ratio "$ours_total" "$theirs_total")"
