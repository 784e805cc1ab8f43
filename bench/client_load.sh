#!/bin/bash
# The request executor beside curl and httpie on one loopback server, in one run: a 25 MB
# response fetched 5 times, and 1000 small GETs of 1 KiB (httpie 100), each on a new
# connection. Prints each tool's mean time, curl's and httpie's as ratios to ours, and the
# peak RSS of each. Needs a release build with benchmarks (make bench) and, for comparison,
# curl and http (Debian packages curl and httpie; for benchmarking only).
#
#   bench/client_load.sh [small GETs]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OURS=${REQUESTER_BENCH:-$ROOT/build/release/bench/requester_bench}
UPSTREAM=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SMALL=${1:-1000}
SMALL_HTTPIE=$(( SMALL / 10 ))
BIG=25000000 BIG_RUNS=5
LOAD_NAME=client
# shellcheck source=bench/load_common.sh
source "$ROOT/bench/load_common.sh"
need_tools curl http
[ -x "$OURS" ] && [ -x "$UPSTREAM" ] || { echo "build the benchmarks first: make bench"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)"; exit 1; }

start_upstream "$UPSTREAM"
BASE="http://127.0.0.1:$PORT/size"
mkdir -p "$WORK/spool"

now_ms() { date +%s%N | awk '{printf "%.3f", $1 / 1e6}'; }
mean() { awk '{s += $1; n++} END {printf "%.3f", n ? s / n : 0}'; }
maxkb() { sort -n | tail -1; }

# Ours: one process, the requests one after another; it prints its mean and RSS.
ours() {  # size count -> "mean_ms peak_kb start_kb"
  /usr/bin/time -f %M -o "$WORK/ours.rss" "$OURS" --fetch "$BASE/$1" "$2" "$WORK/spool" \
    >"$WORK/ours.out"
  local line; line=$(cat "$WORK/ours.out")
  local m=${line#*mean_ms=}; m=${m%% *}
  local s=${line#*rss_start_kb=}; s=${s%% *}
  echo "$m $(cat "$WORK/ours.rss") $s"
}
# curl: one process per request; its own %{time_total}, process start not counted.
curls() {  # size count -> "mean_ms peak_kb"
  : >"$WORK/curl.t"; : >"$WORK/curl.rss"
  for _ in $(seq "$2"); do
    /usr/bin/time -f %M -a -o "$WORK/curl.rss" curl -s -o "$WORK/curl.bin" \
      -w '%{time_total}\n' "$BASE/$1" | awk '{print $1 * 1000}' >>"$WORK/curl.t"
  done
  echo "$(mean <"$WORK/curl.t") $(maxkb <"$WORK/curl.rss")"
}
# httpie: one process per request, timed from outside (it reports no time of its own), so
# its interpreter's start is part of each request.
httpies() {  # size count -> "mean_ms peak_kb"
  : >"$WORK/http.t"; : >"$WORK/http.rss"
  for _ in $(seq "$2"); do
    local t0; t0=$(now_ms)
    /usr/bin/time -f %M -a -o "$WORK/http.rss" http --ignore-stdin --download \
      -o "$WORK/http.bin" GET "$BASE/$1" >/dev/null 2>&1
    awk -v a="$t0" -v b="$(now_ms)" 'BEGIN{print b - a}' >>"$WORK/http.t"
    rm -f "$WORK/http.bin"
  done
  echo "$(mean <"$WORK/http.t") $(maxkb <"$WORK/http.rss")"
}

report() {  # title ours curl httpie
  read -r om orss ostart <<<"$2"
  read -r cm crss <<<"$3"
  read -r hm hrss <<<"$4"
  printf "%s\n" "$1"
  printf "  %-8s %12s %10s %14s\n" "" "mean ms" "/ours" "peak RSS KiB"
  printf "  %-8s %12s %10s %14s\n" "vantrell" "$om" "1.00" "$orss"
  printf "  %-8s %12s %10s %14s\n" "curl" "$cm" "$(ratio "$cm" "$om")" "$crss"
  printf "  %-8s %12s %10s %14s\n" "httpie" "$hm" "$(ratio "$hm" "$om")" "$hrss"
  printf "  RSS growth of ours: %d KiB (start %d KiB)\n" $(( orss - ostart )) "$ostart"
}

O=$(ours $BIG $BIG_RUNS); C=$(curls $BIG $BIG_RUNS); H=$(httpies $BIG $BIG_RUNS)
report "25 MB response, $BIG_RUNS times" "$O" "$C" "$H"
read -r om _ <<<"$O"; read -r cm _ <<<"$C"
printf "  aim: speed at least 0.90 of curl's: %s\n" "$(ratio "$cm" "$om")"
echo
O=$(ours 1024 "$SMALL"); C=$(curls 1024 "$SMALL"); H=$(httpies 1024 "$SMALL_HTTPIE")
report "1 KiB GET, new connection each ($SMALL; httpie $SMALL_HTTPIE)" "$O" "$C" "$H"
read -r om _ <<<"$O"; read -r cm _ <<<"$C"
printf "  aim: within 1 ms of curl's time_total: %+.3f ms\n" "$(awk -v a="$om" -v b="$cm" 'BEGIN{print a - b}')"
