#!/bin/bash
# A mock server drafted from captured traffic beside WireMock's recorder, in one run. The same
# N endpoints (500 by default: GET, POST, PUT, PATCH and DELETE on paths with identifiers,
# JSON bodies of 2-6 KiB, bench/draft_traffic.py) are sent once each from a local upstream
# through the harness's proxy into a workspace, and through WireMock recording that upstream
# (its recording API, every body extracted to a file as ours are). Then, RUNS times, ours
# drafts one mock server from the host's branch "/api" with MockServerService.FromBranch, the
# call the traffic page makes (timed from outside, the harness's call included; a null call
# is printed beside it), while WireMock takes its snapshot of stub mappings (the first run is
# the recording's stop, later ones snapshots of the same journal), both writing their files.
# Printed: the times, their ratio (ours / WireMock; aim below 1, and ours under 5 s), the CPU
# time each process used meanwhile (all its threads; steadier than the time on a loaded
# machine) and the harness's peak resident set during each draft above its resident set
# before it.
# Needs a release build of the harness (cmake --build build/release --target
# vantrell-harness), Java 17 (Debian's openjdk-17-jre-headless), npm, which installs
# WireMock 3.13.2 into the run's temporary folder (or WIREMOCK_JAR names its standalone jar),
# curl, jq, python3 and sqlite3. Benchmarking only.
#
#   bench/mockserver_draft.sh [endpoints, default 500] [runs, default 3]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/release}
HARNESS=$BUILD/internal/harness/vantrell-harness
N=${1:-500}
RUNS=${2:-3}
LOAD_NAME=draft source "$ROOT/bench/load_common.sh"
need_tools java curl jq python3 sqlite3
[ -n "${WIREMOCK_JAR:-}" ] || need_tools npm
[ -x "$HARNESS" ] || { echo "build the harness first: $HARNESS"; exit 1; }
JAR=$(wiremock_jar)
[ -f "$JAR" ] || { echo "WireMock's jar is missing: $JAR"; exit 1; }
UP=$(free_port) OURS=$(free_port) WM=$(free_port)
TRAFFIC=$ROOT/bench/draft_traffic.py
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.3f", b-a}'; }
kib() { awk "/$2/ {print \$2}" "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
# CPU time (user and system, all threads) a process has used so far, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_since() { awk -v a="$2" -v b="$(ticks "$1")" -v hz="$(getconf CLK_TCK)" \
  'BEGIN{printf "%.2f", (b-a)/hz}'; }

echo "load before: $(uptime)"
python3 "$TRAFFIC" serve "$UP" & PIDS+=($!)
mkdir -p "$WORK/wm/mappings" "$WORK/wm/__files"
java -jar "$JAR" --port "$WM" --root-dir "$WORK/wm" --disable-banner >"$WORK/wm.log" 2>&1 &
WM_PID=$!; PIDS+=($WM_PID)
start_harness
proxy_workspace "$OURS"
wait_for "http://127.0.0.1:$UP/"
wait_for "http://127.0.0.1:$WM/__admin/mappings"

# Ours: through the proxy, then until every exchange is stored (at most 60 s).
t0=$(now)
python3 "$TRAFFIC" send "$N" "127.0.0.1:$UP" "127.0.0.1:$OURS"
rows() { sqlite3 "$DB" 'PRAGMA busy_timeout=5000; SELECT count(*) FROM exchanges;' | tail -1; }
for _ in $(seq 600); do [ "$(rows)" -ge "$N" ] && break; sleep 0.1; done
[ "$(rows)" -eq "$N" ] || { echo "stored $(rows) exchanges of $N"; exit 1; }
echo "ours: $N endpoints sent through the proxy and stored in $(since "$t0") s"

# WireMock: the same endpoints through its recorder.
wm() { curl -sS --noproxy '*' --max-time 300 -X POST "http://127.0.0.1:$WM/__admin/$1" "${@:2}"; }
CRITERIA='"extractBodyCriteria": {"textSizeThreshold": "0", "binarySizeThreshold": "0"}'
wm recordings/start -d "{\"targetBaseUrl\": \"http://127.0.0.1:$UP\", $CRITERIA}" >/dev/null
t0=$(now)
python3 "$TRAFFIC" send "$N" "127.0.0.1:$WM"
echo "wiremock: $N endpoints sent through its recorder in $(since "$t0") s"

t0=$(now)
for _ in 1 2 3; do call SystemService.Info >/dev/null; done
NULL=$(awk -v s="$(since "$t0")" 'BEGIN{printf "%.3f", s/3}')
echo "a null call through the harness: $NULL s"
echo
printf "%-4s %8s %8s %10s %10s %11s %9s %6s %7s %7s\n" run "ours s" "CPU s" "endpoints" \
  "peak +MiB" "wiremock s" "CPU s" "stubs" "ratio" "CPU"
for run in $(seq "$RUNS"); do
  rss0=$(kib "$HPID" VmRSS)
  echo 5 >"/proc/$HPID/clear_refs"  # the peak resident set starts again from the current one
  t0=$(now) c0=$(ticks "$HPID")
  call MockServerService.FromBranch "[\"127.0.0.1:$UP\", \"/api\"]" >"$WORK/draft.json"
  ours=$(since "$t0") ours_cpu=$(cpu_since "$HPID" "$c0")
  peak=$(( $(kib "$HPID" VmHWM) - rss0 ))
  endpoints=$(jq '.server.endpoints | length' "$WORK/draft.json")
  warnings=$(jq '.warnings | length' "$WORK/draft.json")
  [ "$warnings" -eq 0 ] || jq -c '.warnings[:3]' "$WORK/draft.json"
  if [ "$run" -eq 1 ]; then
    op=recordings/stop body='{}'
  else
    op=recordings/snapshot body="{$CRITERIA, \"persist\": true}"
  fi
  t0=$(now) c0=$(ticks "$WM_PID")
  wm "$op" -H 'Content-Type: application/json' -d "$body" >"$WORK/stubs.json"
  theirs=$(since "$t0") theirs_cpu=$(cpu_since "$WM_PID" "$c0")
  stubs=$(jq '.mappings | length' "$WORK/stubs.json")
  printf "%-4s %8s %8s %10s %10s %11s %9s %6s %7s %7s\n" "$run" "$ours" "$ours_cpu" \
    "$endpoints" "$(mib "$peak")" "$theirs" "$theirs_cpu" "$stubs" "$(ratio "$ours" "$theirs")" \
    "$(ratio "$ours_cpu" "$theirs_cpu")"
done
echo
echo "resident sets at the end: harness $(mib "$(kib "$HPID" VmRSS)") MiB (peak" \
  "$(mib "$(kib "$HPID" VmHWM)") MiB since the last draft began), wiremock" \
  "$(mib "$(kib "$WM_PID" VmRSS)") MiB (peak $(mib "$(kib "$WM_PID" VmHWM)") MiB)"
echo "files written: ours $(find "$HOME/Projects" -path '*mock-servers*' -type f | wc -l)," \
  "wiremock $(find "$WORK/wm" -type f | wc -l)"
echo "load after: $(uptime)"
