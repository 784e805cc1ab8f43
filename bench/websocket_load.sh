#!/bin/bash
# WebSocket echo through the proxy, recording off and on, and on while another process holds
# the workspace database's write lock, in one run: round trips and messages per second, the
# peak memory of each run, and the ratios. Needs a release build (make bench).
#
#   bench/websocket_load.sh [seconds per run] [connections]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${WEBSOCKET_BENCH:-$ROOT/build/release/bench/websocket_bench}
SECS=${1:-5}
CONNS=${2:-8}
LOAD_NAME=ws-load
source "$ROOT/bench/load_common.sh"
ECHO=$(free_port) OURS=$(free_port)

[ -x "$BIN" ] || { echo "build the benchmarks first: make bench"; exit 1; }

# Waits (at most 60 s) until 127.0.0.1:PORT accepts connections.
wait_port() {
  for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on $1"; exit 1
}

"$BIN" --serve-echo $ECHO >/dev/null & PIDS+=($!)
wait_port $ECHO

peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
rate() { sed -E 's/^([0-9]+) round trips.*/\1/'; }

# One run of ours: prints "round trips/s peak KiB".
ours() {  # on|off, locked|free
  local home="$WORK/$1-$2"
  mkdir -p "$home"
  "$BIN" --serve-proxy $OURS "$home" "$1" > "$home/db" &
  local pid=$!
  for _ in $(seq 600); do [ -s "$home/db" ] && break; sleep 0.1; done
  wait_port $OURS
  local lock=""
  if [ "$2" = locked ]; then
    "$BIN" --lock "$(cat "$home/db")" $((SECS + 5)) >/dev/null & lock=$!
    sleep 0.5
  fi
  local r
  r=$("$BIN" --client $OURS $ECHO "$CONNS" "$SECS" | rate)
  local mem
  mem=$(peak_kib $pid)
  kill $pid; wait $pid 2>/dev/null || true
  [ -n "$lock" ] && { kill $lock 2>/dev/null || true; wait $lock 2>/dev/null || true; }
  echo "$r $mem"
}

read off off_mem < <(ours off free)
read on on_mem < <(ours on free)
read locked locked_mem < <(ours on locked)

printf "%-24s %14s %14s %12s\n" "$CONNS connections" "round trips/s" "messages/s" "peak MiB"
for row in "recording off:$off:$off_mem" "recording on:$on:$on_mem" \
           "on, database locked:$locked:$locked_mem"; do
  IFS=: read name r m <<<"$row"
  printf "%-24s %14s %14s %12s\n" "$name" "$r" "$((r * 2))" "$(awk -v k="$m" 'BEGIN{printf "%.1f", k/1024}')"
done
echo "on / off:             $(ratio "$on" "$off")"
echo "locked / unlocked:    $(ratio "$locked" "$on")"
