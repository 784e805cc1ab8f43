#!/bin/bash
# The monitoring scale run through the harness: MONITORS (1000) monitors every 20 s against
# proxy_bench's upstream for SECONDS (900), on a seeded history (a year of hourly rows, two
# days of beats and a day of beats that expired 31 days ago), the page's calls timed at the
# bridge, then "check all" in rounds for 60 s, then wrk with four connections and
# "Connection: close" (a new connection per request, as each check opens its own) on the same
# upstream: the ratio of checks per second to its requests per second. The harness runs on two
# pinned cores (MONITORING_CORES, "6,7"), everything else on the others. Needs a release build
# (make bench) and wrk (Debian package wrk; benchmarking only). Everything it writes lives in
# one folder in /tmp, removed at exit.
#
#   bench/monitoring_scale.sh [seconds] [monitors] [hours of beats] [expired hours]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HARNESS=${VANTRELL_HARNESS:-$ROOT/build/release/internal/harness/vantrell-harness}
DRIVER=${MONITORING_SCALE:-$ROOT/build/release/bench/monitoring_scale}
UPSTREAM=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SECS=${1:-900}
MONITORS=${2:-1000}
BEAT_HOURS=${3:-48}
EXPIRED_HOURS=${4:-24}
CORES=${MONITORING_CORES:-6,7}
LOAD_NAME=monscale
# shellcheck source=bench/load_common.sh
source "$ROOT/bench/load_common.sh"
OTHERS=$(other_cores "$CORES")
need_tools wrk taskset python3
for bin in "$HARNESS" "$DRIVER" "$UPSTREAM"; do
  [ -x "$bin" ] || { echo "$bin is missing: build the benchmarks first (make bench)"; exit 1; }
done
other() { taskset -c "$OTHERS" "$@"; }

start_upstream "$UPSTREAM" taskset -c "$OTHERS"
PORT=$UPSTREAM_PORT
URL="http://127.0.0.1:$PORT/size/64"

mkdir -p "$WORK/home" "$WORK/data" "$WORK/config" "$WORK/cache"
: >"$WORK/harness.out"
HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config \
  XDG_CACHE_HOME=$WORK/cache taskset -c "$CORES" "$HARNESS" serve </dev/null \
  >"$WORK/harness.out" 2>"$WORK/harness.err" & PIDS+=($!)
READY=
for _ in $(seq 200); do
  READY=$(head -1 "$WORK/harness.out")
  [ -n "$READY" ] && break
  sleep 0.05
done
[ -n "$READY" ] || { echo "the harness did not start"; cat "$WORK/harness.err"; exit 1; }
BRIDGE=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["bridge"])' "$READY")
HPID=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["pid"])' "$READY")

echo "monitoring scale: $MONITORS monitors, $SECS s, harness on cores $CORES"
echo "load before: $(uptime)"
other "$DRIVER" --run "$BRIDGE" "$HPID" "$WORK/home" "$URL" "$SECS" "$MONITORS" "$BEAT_HOURS" \
  "$EXPIRED_HOURS" | tee "$WORK/driver.out"
RATE=$(sed -n 's/^check_all_checks_per_s=//p' "$WORK/driver.out")
RPS=$(other wrk -t2 -c4 -d20s -H "Connection: close" "$URL" | rps)
echo "wrk -c4, Connection: close: $RPS requests/s; check all / wrk: $(ratio "$RATE" "$RPS")"
echo "saves logged as failed: $(cat "$WORK"/data/*/logs/*.log "$WORK"/*/*/logs/*.log 2>/dev/null \
  | grep -c 'записать проверку монитора' || true)"
echo "load after: $(uptime)"
