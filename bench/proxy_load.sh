#!/bin/bash
# Load comparison of the proxy with direct requests and with mitmproxy's mitmdump, on the
# same loopback upstreams in one run. Needs a release build (make bench) and, for the load,
# wrk and mitmdump (Debian packages wrk and mitmproxy; for benchmarking only).
#
#   bench/proxy_load.sh [seconds per run]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SECS=${1:-5}
WORK=$(mktemp -d /tmp/vt-load-XXXXXX)
MOCKS_BIN=${MOCKS_BENCH:-$ROOT/build/release/bench/mocks_bench}
UP=18281 TLS_UP=18282 OURS=18280 MITM=18283 MOCK1=18284 MOCK1000=18285 MITM_MOCK=18286
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in wrk mitmdump; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done
[ -x "$BIN" ] && [ -x "$MOCKS_BIN" ] || { echo "build the benchmarks first: make bench"; exit 1; }
head -c 1024 /dev/urandom > "$WORK/mock.body.bin"

"$BIN" --serve-upstream $UP >/dev/null & PIDS+=($!)
"$BIN" --serve-tls-upstream $TLS_UP "$WORK" >/dev/null & PIDS+=($!)
sleep 1
"$BIN" --serve-proxy $OURS "$WORK" >/dev/null & PIDS+=($!)
"$MOCKS_BIN" --serve-mock-proxy $MOCK1 1 "$WORK/mock.body.bin" >/dev/null & PIDS+=($!)
"$MOCKS_BIN" --serve-mock-proxy $MOCK1000 1000 "$WORK/mock.body.bin" >/dev/null & PIDS+=($!)
mitmdump -q --listen-host 127.0.0.1 -p $MITM_MOCK --set confdir="$WORK/mitm-mock" \
  --map-local "|http://127.0.0.1:$UP/mock/|$WORK/mock.body.bin" >/dev/null 2>&1 & PIDS+=($!)
mitmdump -q --listen-host 127.0.0.1 -p $MITM --set confdir="$WORK/mitm" \
  --set ssl_verify_upstream_trusted_ca="$WORK/upstream-ca.pem" >/dev/null 2>&1 & PIDS+=($!)
for i in $(seq 50); do
  [ -f "$WORK/mitm/mitmproxy-ca-cert.pem" ] && [ -f "$WORK/proxy-ca.pem" ] && break
  sleep 0.2
done
sleep 1

lua() {  # absolute-form requests, as clients send them to a proxy
  cat > "$WORK/abs.lua" <<EOF
wrk.method = "GET"
wrk.path = "http://127.0.0.1:$UP/size/$1"
wrk.headers["Host"] = "127.0.0.1:$UP"
EOF
}
rps() { awk '/Requests\/sec/ {printf "%d", $2}'; }

printf "%-28s %10s %10s %10s %8s %8s\n" "plain HTTP" "direct" "vantrell" "mitmdump" "/direct" "/mitm"
for size in 1024 65536; do
  lua $size
  for c in 1 16 64; do
    t=$(( c < 2 ? 1 : 2 ))
    d=$(wrk -t$t -c$c -d${SECS}s "http://127.0.0.1:$UP/size/$size" | rps)
    o=$(wrk -t$t -c$c -d${SECS}s -s "$WORK/abs.lua" "http://127.0.0.1:$OURS" | rps)
    m=$(wrk -t$t -c$c -d${SECS}s -s "$WORK/abs.lua" "http://127.0.0.1:$MITM" | rps)
    printf "%-28s %10s %10s %10s %8s %8s\n" "$size B, $c conn" "$d" "$o" "$m" \
      "$(awk -v a=$o -v b=$d 'BEGIN{printf "%.2f", a/b}')" \
      "$(awk -v a=$o -v b=$m 'BEGIN{printf "%.1f", (b>0)?a/b:0}')"
  done
done

echo
printf "%-28s %10s %10s\n" "intercepted HTTPS (1 KiB)" "vantrell" "mitmdump"
for mode in keep new; do
  for c in 1 16; do
    arg=""; [ $mode = new ] && arg=new
    o=$("$BIN" --https-load $OURS $TLS_UP "$WORK/proxy-ca.pem" $c $SECS $arg)
    m=$("$BIN" --https-load $MITM $TLS_UP "$WORK/mitm/mitmproxy-ca-cert.pem" $c $SECS $arg)
    printf "%-28s %10s %10s\n" "$mode tunnel, $c conn" "${o%% *}" "${m%% *}"
  done
done

echo
# Mock answers: the same 1 KiB file from the proxy's rule cache (1 and 1000 rules) and from
# mitmdump's --map-local; the upstream is never asked.
cat > "$WORK/mock.lua" <<EOF
wrk.method = "GET"
wrk.path = "http://127.0.0.1:$UP/mock/item"
wrk.headers["Host"] = "127.0.0.1:$UP"
EOF
printf "%-28s %10s %10s %10s %8s %8s\n" "mock answer (1 KiB)" "1 rule" "1000 rules" "mitmdump" \
  "1000/1" "/mitm"
for c in 16 64; do
  one=$(wrk -t2 -c$c -d${SECS}s -s "$WORK/mock.lua" "http://127.0.0.1:$MOCK1" | rps)
  many=$(wrk -t2 -c$c -d${SECS}s -s "$WORK/mock.lua" "http://127.0.0.1:$MOCK1000" | rps)
  m=$(wrk -t2 -c$c -d${SECS}s -s "$WORK/mock.lua" "http://127.0.0.1:$MITM_MOCK" | rps)
  printf "%-28s %10s %10s %10s %8s %8s\n" "$c conn" "$one" "$many" "$m" \
    "$(awk -v a=$many -v b=$one 'BEGIN{printf "%.2f", (b>0)?a/b:0}')" \
    "$(awk -v a=$many -v b=$m 'BEGIN{printf "%.1f", (b>0)?a/b:0}')"
done
