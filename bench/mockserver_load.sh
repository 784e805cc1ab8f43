#!/bin/bash
# Load comparison of one mock server with WireMock in one run: the same 1 KiB JSON answer,
# wrk at 16 and 64 kept-alive connections, plain and TLS, as ratios of requests per second;
# then the memory each keeps per journal entry (both keep the newest 500) once at least
# 100000 requests were served (or 120 s more of load): the growth of the resident set from
# the warmed-up server, divided by 500. Both servers run on the same two cores (PROXY_CORES,
# "6,7"), wrk on the others. Needs a release build of the engine's benchmark (cmake --build
# build/release --target mockserver_bench), wrk, Java 17 (Debian's openjdk-17-jre-headless)
# and npm, which installs WireMock 3.13.2 into the run's temporary folder (or WIREMOCK_JAR
# names its standalone jar). Benchmarking only.
#
#   bench/mockserver_load.sh [seconds per run]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${MOCKSERVER_BENCH:-$ROOT/build/release/bench/mockserver_bench}
SECS=${1:-5}
CORES=${PROXY_CORES:-6,7}
OTHERS=$(python3 -c "import os, sys; c = {int(x) for x in sys.argv[1].split(',')}; \
print(','.join(str(x) for x in sorted(os.sched_getaffinity(0) - c)))" "$CORES")
LOAD_NAME=mockserver source "$ROOT/bench/load_common.sh"
need_tools wrk java taskset curl
[ -n "${WIREMOCK_JAR:-}" ] || need_tools npm
[ -x "$BIN" ] || { echo "build the engine's benchmark first: $BIN"; exit 1; }
JAR=$(wiremock_jar)
[ -f "$JAR" ] || { echo "WireMock's jar is missing: $JAR"; exit 1; }
OURS=$(free_port) WM=$(free_port) WM_TLS=$(free_port)
other() { taskset -c "$OTHERS" "$@"; }

python3 -c 'import json; print(json.dumps({"data": "x" * (1024 - 12)}), end="")' > "$WORK/item.json"
mkdir -p "$WORK/wm/mappings" "$WORK/wm/__files" "$WORK/ca"
cp "$WORK/item.json" "$WORK/wm/__files/item.json"
cat > "$WORK/wm/mappings/item.json" <<'EOF'
{"request": {"method": "GET", "urlPathPattern": "/.*"},
 "response": {"status": 200, "headers": {"Content-Type": "application/json"},
              "bodyFileName": "item.json"}}
EOF

# Started straight through taskset (which becomes the server), not through a shell function,
# so that $! is the server's process.
taskset -c "$CORES" "$BIN" --serve "$OURS" "$WORK/item.json" "$WORK/ca" >/dev/null & PIDS+=($!)
OURS_PID=$!
taskset -c "$CORES" java -jar "$JAR" --port "$WM" --https-port "$WM_TLS" --root-dir "$WORK/wm" \
  --max-request-journal-entries 500 --disable-banner >/dev/null 2>&1 & PIDS+=($!)
WM_PID=$!

wait_for "http://127.0.0.1:$OURS/item"
wait_for "http://127.0.0.1:$WM/item"
wait_for "https://127.0.0.1:$WM_TLS/item"

rss() { awk '/VmRSS/ {print $2 * 1024}' "/proc/$1/status"; }
# wrk's figures for one run: "requests-per-second requests"
load() { other wrk -t2 -c"$1" -d"${2}s" "$3" | awk '/requests in/ {n=$1} /Requests\/sec/ {printf "%d %d\n", $2, n}'; }

# Warm-up, so that the memory baseline is a running server's (the JIT has compiled WireMock).
load 16 "$SECS" "http://127.0.0.1:$OURS/item" >/dev/null
load 16 "$SECS" "http://127.0.0.1:$WM/item" >/dev/null
load 16 2 "https://127.0.0.1:$OURS/item" >/dev/null
load 16 2 "https://127.0.0.1:$WM_TLS/item" >/dev/null
OURS_RSS0=$(rss $OURS_PID) WM_RSS0=$(rss $WM_PID)

OURS_N=0 WM_N=0
printf "%-22s %12s %12s %8s\n" "run" "ours rps" "wiremock rps" "ratio"
for scheme in http https; do
  for conns in 16 64; do
    wm_port=$WM; [ "$scheme" = https ] && wm_port=$WM_TLS
    read -r ours_rps ours_n < <(load "$conns" "$SECS" "$scheme://127.0.0.1:$OURS/item")
    read -r wm_rps wm_n < <(load "$conns" "$SECS" "$scheme://127.0.0.1:$wm_port/item")
    OURS_N=$((OURS_N + ours_n)) WM_N=$((WM_N + wm_n))
    printf "%-22s %12s %12s %8s\n" "$scheme, $conns connections" "$ours_rps" "$wm_rps" \
      "$(ratio "$ours_rps" "$wm_rps")"
  done
done
# At least 100000 requests each before the memory is read, or as many as 120 s more of load
# give a slow server.
more() {
  local url=$1 served=$2 end=$((SECONDS + 120)) n
  while [ "$served" -lt 100000 ] && [ "$SECONDS" -lt "$end" ]; do
    read -r _ n < <(load 16 4 "$url"); served=$((served + n))
  done
  echo "$served"
}
OURS_N=$(more "http://127.0.0.1:$OURS/item" "$OURS_N")
WM_N=$(more "http://127.0.0.1:$WM/item" "$WM_N")
OURS_KEPT=$(( ($(rss $OURS_PID) - OURS_RSS0) / 500 ))
WM_KEPT=$(( ($(rss $WM_PID) - WM_RSS0) / 500 ))
echo "requests served: ours $OURS_N, wiremock $WM_N"
echo "resident growth per kept journal entry: ours $OURS_KEPT B, wiremock $WM_KEPT B," \
  "ratio $(ratio "$OURS_KEPT" "$WM_KEPT")"
echo "resident set: ours $(( $(rss $OURS_PID) / 1048576 )) MiB," \
  "wiremock $(( $(rss $WM_PID) / 1048576 )) MiB"
