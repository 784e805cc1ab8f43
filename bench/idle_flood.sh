#!/bin/bash
# Whether a flood of idle connections to the proxy leaves the rest of the back end answering:
# the harness's back end with its proxy and one mock server, then FLOOD (25000) connections
# opened to the proxy and left idle, from several processes so that none of them passes its
# own descriptor limit. While they are held, a request through the proxy (curl -x), one to
# the mock server and one bridge call (SystemService.Info) are timed, ROUNDS (5) times; the
# aim is every answer within 1 s.
#
#   bench/idle_flood.sh [connections] [rounds]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/release}
BIN=$BUILD/bench/proxy_bench
HARNESS=$BUILD/internal/harness/vantrell-harness
FLOOD=${1:-25000}
ROUNDS=${2:-5}
LOAD_NAME=flood
source "$ROOT/bench/load_common.sh"
need_tools curl jq python3
for b in "$BIN" "$HARNESS"; do
  [ -x "$b" ] || { echo "build the benchmarks first: make bench ($b)"; exit 1; }
done
UP=$(free_port) OURS=$(free_port) MOCK=$(free_port)

"$BIN" --serve-upstream "$UP" >/dev/null & PIDS+=($!)
start_harness
proxy_workspace "$OURS"
SERVER=$(call MockServerService.Create '["Наплыв"]')
ID=$(echo "$SERVER" | jq -r .id)
call MockServerService.Update "[\"$ID\", \"Наплыв\", $MOCK]" >/dev/null
call MockServerService.Start "[\"$ID\"]" >/dev/null
wait_for "http://127.0.0.1:$UP/size/16"
wait_for "http://127.0.0.1:$MOCK/"
echo "back end: descriptor limit $(awk '/Max open files/ {print $4}' "/proc/$HPID/limits")"

# The idle connections: each process holds its share open until its standard input closes.
cat >"$WORK/hold.py" <<'EOF'
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
held, failed = [], 0
for _ in range(n):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
        held.append(s)
    except OSError:
        s.close()
        failed += 1
print(f"{len(held)} {failed}", flush=True)
sys.stdin.read()
EOF
PER=10000
HOLDERS=()
left=$FLOOD
i=0
while [ "$left" -gt 0 ]; do
  n=$(( left < PER ? left : PER ))
  mkfifo "$WORK/hold$i"
  python3 "$WORK/hold.py" "$OURS" "$n" <"$WORK/hold$i" >"$WORK/held$i" & PIDS+=($!)
  exec {fd}>"$WORK/hold$i"
  HOLDERS+=("$fd")
  left=$(( left - n ))
  i=$(( i + 1 ))
done
for _ in $(seq 600); do
  done=0
  for f in "$WORK"/held*; do [ -s "$f" ] && done=$(( done + 1 )); done
  [ "$done" -eq "$i" ] && break
  sleep 0.1
done
opened=$(cat "$WORK"/held* | awk '{o += $1; f += $2} END {print o " opened, " f " failed"}')
echo "idle connections to the proxy: $opened"
echo "back end: $(ls /proc/$HPID/fd | wc -l) descriptors open"

secs() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", b-a}'; }
printf "%-6s %12s %12s %12s\n" "round" "curl -x s" "mock s" "bridge s"
for r in $(seq "$ROUNDS"); do
  t0=$(date +%s.%N)
  p=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$OURS" \
    "http://127.0.0.1:$UP/size/16" || true)
  t1=$(date +%s.%N)
  m=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$MOCK/" || true)
  t2=$(date +%s.%N)
  b=$(call SystemService.Info >/dev/null 2>&1 && echo ok || echo failed)
  t3=$(date +%s.%N)
  printf "%-6s %12s %12s %12s\n" "$r" "$(secs "$t0" "$t1") ($p)" "$(secs "$t1" "$t2") ($m)" \
    "$(secs "$t2" "$t3") ($b)"
done
echo "back end: $(ls /proc/$HPID/fd | wc -l) descriptors open"
for fd in "${HOLDERS[@]}"; do exec {fd}>&-; done
