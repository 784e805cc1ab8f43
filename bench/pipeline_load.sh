#!/bin/bash
# Recorded exchanges per second through the whole application: the harness's back end with
# the real proxy controller (proxy, capture, traffic monitor, the workspace's SQLite file),
# on loopback upstreams.
#
#   bench/pipeline_load.sh [seconds per run]
#
# First the store's own ceiling (SaveBatch of 64 into a fresh database, from
# traffic_store_bench), then plain HTTP (wrk, absolute-form) and intercepted HTTPS keep-alive
# (proxy_bench --https-load) at 16 and 64 connections, counted as stored rows per second of
# the run and its drain, then a run paced at 80 % of the ceiling.
# Needs a release build (make bench), wrk and sqlite3; benchmark-only tools.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/release}
BIN=$BUILD/bench/proxy_bench
STORE_BIN=$BUILD/bench/traffic_store_bench
HARNESS=$BUILD/internal/harness/vantrell-harness
SECS=${1:-60}
LOAD_NAME=pipeline
source "$ROOT/bench/load_common.sh"
need_tools wrk sqlite3 jq
for b in "$BIN" "$STORE_BIN" "$HARNESS"; do
  [ -x "$b" ] || { echo "build the benchmarks first: make bench ($b)"; exit 1; }
done
UP=$(free_port) TLS_UP=$(free_port) OURS=$(free_port)
hwm() { awk '/VmHWM/ {printf "%.0f", $2/1024}' "/proc/$1/status" 2>/dev/null || echo 0; }

# The store's own rate, measured first on a fresh database.
CEIL_N=${VT_BENCH_CEILING_EXCHANGES:-10000}
CEILING=$(VT_BENCH_CEILING_EXCHANGES=$CEIL_N VT_BENCH_BODY_BYTES=1024 "$STORE_BIN" \
  --benchmark_filter=BM_CeilingAndSaveBatchFromEmpty --benchmark_format=json 2>/dev/null |
  jq '.benchmarks[0].save_batch_per_s | floor')
echo "store ceiling: SaveBatch of 64 from empty ($CEIL_N exchanges, 1 KiB bodies):" \
  "$CEILING exchanges/s"

"$BIN" --serve-upstream "$UP" >/dev/null & PIDS+=($!)
"$BIN" --serve-tls-upstream "$TLS_UP" "$WORK" >/dev/null & PIDS+=($!)
for i in $(seq 50); do [ -f "$WORK/upstream-ca.pem" ] && break; sleep 0.2; done

# The back end, in a home of its own, trusting the TLS upstream.
export SSL_CERT_FILE=$WORK/upstream-ca.pem
start_harness
proxy_workspace "$OURS"
CA=$(call ProxyService.Certificate | jq -r .filePath)
TOTAL=0
rows() { sqlite3 "$DB" 'PRAGMA busy_timeout=5000; SELECT count(*) FROM exchanges;' | tail -1; }
dropped() { call ProxyService.State | jq .dropped; }
# CPU time of the back end so far, in clock ticks (user and system, all its threads).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$HPID/stat"; }
TICK=$(getconf CLK_TCK)
# Microseconds of the back end's CPU per stored row: per_row TICKS ROWS
per_row() { awk -v t="$1" -v n="$2" -v hz="$TICK" 'BEGIN{ if (n > 0) printf "%d", t*1e6/hz/n; else printf "-" }'; }

# Waits until the stored rows stop growing (bounded); prints the count. The half second
# that shows nothing more came is taken off the caller's time (SETTLED: when the last row was
# seen).
settle() {
  local last now
  last=$(rows)
  for i in $(seq 120); do
    sleep 0.5
    now=$(rows)
    [ "$now" = "$last" ] && break
    last=$now
  done
  echo "$last"
}
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN{printf "%.2f", b-a-0.5}'; }

absolute_form "$WORK/abs.lua" "http://127.0.0.1:$UP/size/1024" "127.0.0.1:$UP"

# One measured load through our proxy, into a fresh workspace as the ceiling was measured on
# a fresh database: prints "recorded/s served/s p50 dropped cpu/row".
ours() {
  local kind=$1 c=$2 before drop0 t0 out after t1 secs cpu0
  proxy_workspace "$OURS" "Run-$kind-$c"
  before=$(rows); drop0=$(dropped); t0=$(date +%s.%N); cpu0=$(cpu_ticks)
  if [ "$kind" = http ]; then
    out=$(wrk -t2 -c"$c" -d"${SECS}s" --latency -s "$WORK/abs.lua" "http://127.0.0.1:$OURS")
    srv=$(echo "$out" | rps); lat=$(echo "$out" | p50)
  else
    out=$("$BIN" --https-load "$OURS" "$TLS_UP" "$CA" "$c" "$SECS")
    srv=${out%% *}; lat=-
  fi
  after=$(settle); secs=$(elapsed "$t0")
  TOTAL=$((TOTAL + after - before))
  echo "$(awk -v n=$((after - before)) -v s="$secs" 'BEGIN{printf "%d", n/s}') $srv $lat \
$(($(dropped) - drop0)) $(per_row $(($(cpu_ticks) - cpu0)) $((after - before)))"
}

echo "runs of ${SECS}s; recorded = stored rows per second of the run and its drain;"
echo "µs/row = the back end's CPU (all threads) per stored row"
printf "%-22s %9s %9s %9s %8s %7s %8s\n" "" "recorded" "served" "p50" "dropped" \
  "µs/row" "/store"
for kind in http https; do
  for c in 16 64; do
    ours $kind $c >"$WORK/ours.out"  # not in a subshell: it switches the open workspace
    read -r rec srv lat drop cpr <"$WORK/ours.out"
    printf "%-22s %9s %9s %9s %8s %7s %8s\n" "$kind, $c conn" "$rec" "$srv" \
      "$lat" "$drop" "$cpr" "$(ratio "$rec" "$CEILING")"
  done
done

# Paced at 80 % of the ceiling: each connection waits its share between requests (wrk's
# delay counts whole milliseconds, so there are enough connections for 5 ms or more). Once
# into the database the last run above has grown, once into a fresh workspace's, the state
# the ceiling was measured in (a save slows down as the database grows).
RATE=$((CEILING * 8 / 10))
PC=$(( RATE * 5 / 1000 )); PC=$(( PC < 16 ? 16 : (PC > 512 ? 512 : PC) ))
absolute_form "$WORK/paced.lua" "http://127.0.0.1:$UP/size/1024" "127.0.0.1:$UP" \
  "function delay() return $(awk -v r=$RATE -v c=$PC 'BEGIN{printf "%d", c*1000/r}') end"
paced() {
  local before drop0 t0 cpu0 out after secs
  before=$(rows); drop0=$(dropped); t0=$(date +%s.%N); cpu0=$(cpu_ticks)
  out=$(wrk -t2 -c$PC -d"${SECS}s" --latency -s "$WORK/paced.lua" "http://127.0.0.1:$OURS")
  after=$(settle); secs=$(elapsed "$t0")
  TOTAL=$((TOTAL + after - before))
  echo "paced at 80 % of the ceiling ($RATE/s asked, $PC conn), $1 ($before rows before):" \
    "served $(echo "$out" | rps)/s," \
    "recorded $(awk -v n=$((after - before)) -v s="$secs" 'BEGIN{printf "%d", n/s}')/s," \
    "p50 $(echo "$out" | p50), dropped $(($(dropped) - drop0))," \
    "$(per_row $(($(cpu_ticks) - cpu0)) $((after - before))) µs of CPU per stored row"
}
echo
paced "grown database"
proxy_workspace "$OURS" Paced
paced "fresh database"
echo "peak RSS of the back end: $(hwm $HPID) MiB; rows stored in all: $TOTAL"
