#!/bin/bash
# CPU time the proxy spends per forwarded keep-alive request: the proxy alone (proxy_bench
# --serve-proxy, every host intercepted, a discarding sink) on two pinned cores with two I/O
# threads, the fast upstream and wrk on the others, GETs of 1 KiB in absolute form at 1, 16
# and 64 connections. The proxy's task-clock (perf stat) over a wrk run divided by the
# requests wrk completed is steadier on a shared machine than requests per second. With
# STRACE=1 a second run of each counts the proxy's system calls per request (strace -c -f).
# Needs a release build (make bench), wrk and perf; strace for STRACE=1.
#
#   bench/proxy_cpu.sh [seconds per run]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SECS=${1:-5}
CORES=${PROXY_CORES:-6,7}
LOAD_NAME=proxycpu
source "$ROOT/bench/load_common.sh"
OTHERS=$(other_cores "$CORES")
need_tools wrk perf taskset
[ "${STRACE:-0}" = 1 ] && need_tools strace
[ -x "$BIN" ] || { echo "build the benchmarks first: make bench"; exit 1; }
other() { taskset -c "$OTHERS" "$@"; }

start_upstream "$BIN" taskset -c "$OTHERS"
OURS=$(free_port)
VT_PROXY_THREADS=2 taskset -c "$CORES" "$BIN" --serve-proxy $OURS >/dev/null & PROXY=$!
PIDS+=($PROXY)
absolute_form "$WORK/abs.lua" "http://127.0.0.1:$UPSTREAM_PORT/size/1024" \
  "127.0.0.1:$UPSTREAM_PORT"
# Until the proxy answers. An empty --noproxy only sets aside a NO_PROXY of the environment:
# "*" sent this request past the proxy, so the first run could begin before the proxy was up
# and perf, attached before its I/O threads existed, counted none of their time.
for _ in $(seq 100); do
  curl -sf -o /dev/null --noproxy '' --max-time 1 -x "http://127.0.0.1:$OURS" \
    "http://127.0.0.1:$UPSTREAM_PORT/size/1" && break
  sleep 0.1
done

# Requests wrk completed, from its output.
completed() { awk '/requests in/ {print $1}'; }

printf "%-16s %10s %10s %12s %10s\n" "1 KiB, conns" "requests/s" "p50" "CPU µs/req" "calls/req"
for c in 1 16 64; do
  out=$(perf stat -e task-clock -x, -o "$WORK/perf.txt" -p $PROXY -- \
    taskset -c "$OTHERS" wrk -t$(( c < 2 ? 1 : 2 )) -c$c -d${SECS}s --latency \
    -s "$WORK/abs.lua" "http://127.0.0.1:$OURS")
  n=$(echo "$out" | completed)
  ms=$(awk -F, '/task-clock/ {print $1}' "$WORK/perf.txt")
  calls=-
  if [ "${STRACE:-0}" = 1 ]; then
    # strace ends itself (SIGINT) a little after wrk's run.
    timeout -s INT $(( SECS + 2 )) strace -c -f -q -o "$WORK/strace.txt" -p $PROXY \
      </dev/null >/dev/null 2>&1 &
    ST=$!
    sleep 0.5
    sout=$(taskset -c "$OTHERS" wrk -t$(( c < 2 ? 1 : 2 )) -c$c -d${SECS}s \
      -s "$WORK/abs.lua" "http://127.0.0.1:$OURS")
    wait $ST 2>/dev/null || true
    sn=$(echo "$sout" | completed)
    total=$(awk '$NF == "total" {print $4}' "$WORK/strace.txt")
    calls=$(ratio "$total" "$sn" %.1f)
  fi
  printf "%-16s %10s %10s %12s %10s\n" "$c" "$(echo "$out" | rps)" "$(echo "$out" | p50)" \
    "$(awk -v ms="$ms" -v n="$n" 'BEGIN{ if (n > 0) printf "%.1f", ms * 1000 / n; else print "-" }')" \
    "$calls"
done
