#!/bin/bash
# The API client's Send through the harness's back end (the call over its WebSocket bridge,
# the loopback request, the exchange saved into the workspace database and read back, the
# reply) beside curl and httpie fetching the same 1 KiB GET, in one run, at 1 and 8 calls at
# once. Ours is timed from the call to its reply on kept bridge connections, as the page
# sends; curl and httpie from the start of their process to its end (curl's own
# %{time_total}, process start left out, is given too). Then CurlFromRequest through the
# bridge beside SystemService.Info, the bridge's own cost.
#
#   bench/client_send_load.sh [sends per level] [httpie runs per level]
#
# Needs a release build with benchmarks (make bench) and, for comparison, curl and http
# (Debian packages curl and httpie; benchmarking only), and jq.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/release}
HARNESS=$BUILD/internal/harness/vantrell-harness
LAT=$BUILD/bench/call_latency_bench
UPSTREAM=$BUILD/bench/proxy_bench
SENDS=${1:-500}
HTTPIE=${2:-40}
LOAD_NAME=client-send
# shellcheck source=bench/load_common.sh
source "$ROOT/bench/load_common.sh"
need_tools curl http jq
for b in "$HARNESS" "$LAT" "$UPSTREAM"; do
  [ -x "$b" ] || { echo "build the benchmarks first: make bench ($b)"; exit 1; }
done

start_upstream "$UPSTREAM"
URL="http://127.0.0.1:$PORT/size/1024"

# The back end, in a home of its own; it ends when its standard input closes.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config \
  XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME/Projects"
mkfifo "$WORK/in"
"$HARNESS" serve <"$WORK/in" >"$WORK/ready" 2>"$WORK/harness.log" & PIDS+=($!)
exec 3>"$WORK/in"
for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
BRIDGE=$(head -1 "$WORK/ready" | jq -r .bridge)
[ -n "$BRIDGE" ] && [ "$BRIDGE" != null ] || { echo "the harness did not start"; exit 1; }
"$HARNESS" call "$BRIDGE" WorkspaceService.Create "[\"$HOME/Projects\", \"Bench\"]" >/dev/null

field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p"; }  # field NAME < summary line
# p50 and p95 of numbers in seconds, one a line, as milliseconds: "count=… p50_ms=… p95_ms=…"
percentiles() {
  sort -g | awk '{v[NR] = $1 * 1000} END {
    i50 = int(NR * 0.50 + 0.999999); i95 = int(NR * 0.95 + 0.999999)
    printf "count=%d p50_ms=%.3f p95_ms=%.3f\n", NR, v[i50], v[i95]}'
}

# One row of the table: ours as a ratio to this tool's p50 and p95 (OP50, OP95: ours).
row() {  # title summary
  local p50 p95 mean per
  p50=$(field p50_ms <<<"$2") p95=$(field p95_ms <<<"$2")
  mean=$(field mean_ms <<<"$2") per=$(field per_s <<<"$2")
  printf "  %-22s %5s %10s %10s %10s %9s %12s %12s\n" "$1" "$C" "$p50" "$p95" \
    "${mean:--}" "${per:--}" "$(ratio "$OP50" "$p50")" "$(ratio "$OP95" "$p95")"
}

REQUEST=$(jq -cn --arg url "$URL" '{id: "", name: "bench", method: "GET", url: $url}')
printf "Send of GET %s (1 KiB), %s per level (httpie %s)\n" "$URL" "$SENDS" "$HTTPIE"
printf "  %-22s %5s %10s %10s %10s %9s %12s %12s\n" "" "calls" "p50 ms" "p95 ms" "mean ms" \
  "per s" "ours / p50" "ours / p95"
for C in 1 8; do
  OURS=$("$LAT" --calls "$BRIDGE" ClientService.Send "[$REQUEST, \"\"]" "$SENDS" "$C")
  : >"$WORK/curl.t"
  CURL=$("$LAT" --spawn "$SENDS" "$C" "$WORK/curl.t" curl -s -o /dev/null \
    -w '%{time_total}\n' "$URL")
  CURL_OWN="$(percentiles <"$WORK/curl.t") concurrency=$C"
  HTTP=$("$LAT" --spawn "$HTTPIE" "$C" /dev/null http --ignore-stdin -b GET "$URL")
  OP50=$(field p50_ms <<<"$OURS") OP95=$(field p95_ms <<<"$OURS")
  row "vantrell Send" "$OURS"
  row "curl (process)" "$CURL"
  row "curl (time_total)" "$CURL_OWN"
  row "httpie (process)" "$HTTP"
  for pair in "process:$CURL" "time_total:$CURL_OWN"; do
    cp95=$(field p95_ms <<<"${pair#*:}")
    printf "  aim at %s: p95 within 5 ms of curl's (%s): %+.3f ms\n" "$C" "${pair%%:*}" \
      "$(awk -v a="$OP95" -v b="$cp95" 'BEGIN{print a - b}')"
  done
done

# The curl export through the bridge against the bridge's cheapest call.
CREQ=$(jq -cn '{id: "", name: "bench", method: "PUT", url: "http://localhost:8080/a",
  headers: [{key: "X", value: "it'"'"'s", enabled: true}, {key: "X-Id", value: "{{id}}",
  enabled: true}], body: {mode: "json", text: "{\"a\": 1}"},
  settings: {timeoutMs: 1500, followRedirects: true, insecureTls: true}}')
CALLS=$(( SENDS * 4 ))
INFO=$("$LAT" --calls "$BRIDGE" SystemService.Info "[]" "$CALLS" 1)
CURL_EXPORT=$("$LAT" --calls "$BRIDGE" ClientService.CurlFromRequest "[$CREQ, \"\"]" "$CALLS" 1)
echo
printf "CurlFromRequest through the bridge, %s calls one after another\n" "$CALLS"
printf "  %-22s %10s %10s %10s\n" "" "p50 ms" "p95 ms" "mean ms"
for pair in "SystemService.Info:$INFO" "CurlFromRequest:$CURL_EXPORT"; do
  s=${pair#*:}
  printf "  %-22s %10s %10s %10s\n" "${pair%%:*}" "$(field p50_ms <<<"$s")" \
    "$(field p95_ms <<<"$s")" "$(field mean_ms <<<"$s")"
done
printf "  CurlFromRequest / Info: p50 %s, mean %s\n" \
  "$(ratio "$(field p50_ms <<<"$CURL_EXPORT")" "$(field p50_ms <<<"$INFO")")" \
  "$(ratio "$(field mean_ms <<<"$CURL_EXPORT")" "$(field mean_ms <<<"$INFO")")"
