#!/bin/bash
# The check engine at full rate beside wrk, and the history store's benchmarks, in one run:
# 1000 monitors every 20 s on a clock 20 times faster than real (each falls due every
# second) against proxy_bench's upstream for SECONDS (60), then wrk with four connections and
# "Connection: close" (a new connection per request, like four checks at a time) on the same
# upstream: checks per second over its requests per second; then the CPU with 1000 paused
# monitors and the history benchmarks. The engine runs on two pinned cores
# (MONITORING_CORES, "6,7"), the upstream and wrk on the others. Needs a release build
# (make bench) and wrk (Debian package wrk; benchmarking only).
#
#   bench/monitoring_load.sh [seconds]      (MONITORING_FILTER picks the history benchmarks)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${MONITORING_BENCH:-$ROOT/build/release/bench/monitoring_bench}
UPSTREAM=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SECS=${1:-60}
CORES=${MONITORING_CORES:-6,7}
LOAD_NAME=monload
# shellcheck source=bench/load_common.sh
source "$ROOT/bench/load_common.sh"
OTHERS=$(other_cores "$CORES")
need_tools wrk taskset python3
[ -x "$BIN" ] && [ -x "$UPSTREAM" ] || { echo "build the benchmarks first: make bench"; exit 1; }
other() { taskset -c "$OTHERS" "$@"; }

start_upstream "$UPSTREAM" taskset -c "$OTHERS"
PORT=$UPSTREAM_PORT

echo "load before: $(uptime)"
TMPDIR=$WORK taskset -c "$CORES" "$BIN" --engine "$PORT" 1000 "$SECS" 20 | tee "$WORK/engine.out"
RATE=$(sed -n 's/.*checks_per_s=\([0-9.]*\).*/\1/p' "$WORK/engine.out")
RPS=$(other wrk -t2 -c4 -d20s -H "Connection: close" "http://127.0.0.1:$PORT/size/64" | rps)
echo "wrk -c4, Connection: close: $RPS requests/s; engine checks / wrk: $(ratio "$RATE" "$RPS")"
TMPDIR=$WORK taskset -c "$CORES" "$BIN" --idle "$PORT" 1000 30
echo "load between: $(uptime)"
TMPDIR=$WORK taskset -c "$CORES" "$BIN" --benchmark_counters_tabular=true \
  --benchmark_filter="${MONITORING_FILTER:-.}"
echo "load after: $(uptime)"
