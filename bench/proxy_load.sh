#!/bin/bash
# Load comparison of the proxy with direct requests, with nginx as a reverse proxy keeping
# its upstream connections alive, with the least relay on the proxy's own stack
# (relay_floor: Asio coroutines and Beast's parsers, none of the proxy's work), on the same
# loopback upstreams in one run. Every proxy runs on the same two cores (PROXY_CORES, "6,7"),
# the load and the upstreams on the others. Needs a release build (make bench) and, for the
# load, wrk and nginx (Debian packages wrk and nginx-light; benchmarking only).
#
#   bench/proxy_load.sh [seconds per run]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PROXY_BENCH:-$ROOT/build/release/bench/proxy_bench}
SECS=${1:-5}
MOCKS_BIN=${MOCKS_BENCH:-$ROOT/build/release/bench/mocks_bench}
FLOOR_BIN=${RELAY_FLOOR:-$ROOT/build/release/bench/relay_floor}
CORES=${PROXY_CORES:-6,7}
OTHERS=$(python3 -c "import os, sys; c = {int(x) for x in sys.argv[1].split(',')}; \
print(','.join(str(x) for x in sorted(os.sched_getaffinity(0) - c)))" "$CORES")
source "$ROOT/bench/load_common.sh"
UP=$(free_port) TLS_UP=$(free_port) OURS=$(free_port) NGINX=$(free_port) FLOOR=$(free_port)
MOCK1=$(free_port) MOCK1000=$(free_port)
need_tools wrk nginx taskset
[ -x "$BIN" ] && [ -x "$MOCKS_BIN" ] && [ -x "$FLOOR_BIN" ] ||
  { echo "build the benchmarks first: make bench"; exit 1; }
head -c 1024 /dev/urandom > "$WORK/mock.body.bin"
# Our proxies run one I/O thread per pinned core, as nginx runs one worker per core.
export VT_PROXY_THREADS=${VT_PROXY_THREADS:-2}
# Servers start through these arrays, not through a function: a function run in the
# background is a subshell of its own, and the cleanup's kill would end that subshell and
# leave the server running.
PIN=(taskset -c "$CORES")
OTHER=(taskset -c "$OTHERS")
other() { "${OTHER[@]}" "$@"; }

"${OTHER[@]}" "$BIN" --serve-upstream $UP >/dev/null & PIDS+=($!)
"${OTHER[@]}" "$BIN" --serve-tls-upstream $TLS_UP "$WORK" >/dev/null & PIDS+=($!)
sleep 1
"${PIN[@]}" "$BIN" --serve-proxy $OURS "$WORK" >/dev/null & PIDS+=($!)
"${PIN[@]}" "$FLOOR_BIN" $FLOOR $UP "$VT_PROXY_THREADS" >/dev/null & PIDS+=($!)
"${PIN[@]}" "$MOCKS_BIN" --serve-mock-proxy $MOCK1 1 "$WORK/mock.body.bin" >/dev/null & PIDS+=($!)
"${PIN[@]}" "$MOCKS_BIN" --serve-mock-proxy $MOCK1000 1000 "$WORK/mock.body.bin" >/dev/null & PIDS+=($!)

# nginx as a reverse proxy with a pool of kept-alive upstream connections, two workers,
# nothing logged, responses kept in memory.
mkdir -p "$WORK/nginx"
cat > "$WORK/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  upstream up { server 127.0.0.1:$UP; keepalive 64; }
  server {
    listen 127.0.0.1:$NGINX;
    location / {
      proxy_pass http://up;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffers 16 16k;
      proxy_max_temp_file_size 0;
    }
  }
}
EOF
"${PIN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >/dev/null 2>&1 & PIDS+=($!)
for i in $(seq 50); do
  [ -f "$WORK/proxy-ca.pem" ] && break
  sleep 0.2
done
sleep 1

lua() { absolute_form "$WORK/abs.lua" "http://127.0.0.1:$UP/size/$1" "127.0.0.1:$UP"; }
# One wrk run on the load's cores: requests per second and the median latency.
measure() {
  local c=$1 out
  shift
  out=$(other wrk -t$(( c < 2 ? 1 : 2 )) -c$c -d${SECS}s --latency "$@")
  echo "$(echo "$out" | rps) $(echo "$out" | p50)"
}

# The ratios are Vantrell's to each, but for "floor/nginx", the floor relay's to nginx's.
printf "%-22s %9s %9s %9s %9s %8s %8s %8s %8s\n" "plain HTTP" "direct" "nginx" \
  "floor" "vantrell" "/direct" "/nginx" "/floor" "floor/nginx"
P50=()
for size in 1024 65536; do
  lua $size
  for c in 1 16 64; do
    read -r d dl <<<"$(measure $c "http://127.0.0.1:$UP/size/$size")"
    read -r n nl <<<"$(measure $c "http://127.0.0.1:$NGINX/size/$size")"
    read -r f fl <<<"$(measure $c -s "$WORK/abs.lua" "http://127.0.0.1:$FLOOR")"
    read -r o ol <<<"$(measure $c -s "$WORK/abs.lua" "http://127.0.0.1:$OURS")"
    printf "%-22s %9s %9s %9s %9s %8s %8s %8s %8s\n" "$size B, $c conn" "$d" "$n" \
      "$f" "$o" "$(ratio "$o" "$d" %.2f)" "$(ratio "$o" "$n" %.2f)" \
      "$(ratio "$o" "$f" %.2f)" "$(ratio "$f" "$n" %.2f)"
    if [ $c = 1 ]; then
      P50+=("p50, $size B, 1 conn: direct $dl, nginx $nl, floor $fl, vantrell $ol")
    fi
  done
done
printf '%s\n' "${P50[@]}"

echo
printf "%-28s %10s\n" "intercepted HTTPS (1 KiB)" "vantrell"
for mode in keep new; do
  for c in 1 16; do
    arg=""; [ $mode = new ] && arg=new
    o=$(other "$BIN" --https-load $OURS $TLS_UP "$WORK/proxy-ca.pem" $c $SECS $arg)
    printf "%-28s %10s\n" "$mode tunnel, $c conn" "${o%% *}"
  done
done

echo
# Mock answers: the same 1 KiB file from the proxy's rule cache, with 1 and 1000 rules; the
# upstream is never asked.
absolute_form "$WORK/mock.lua" "http://127.0.0.1:$UP/mock/item" "127.0.0.1:$UP"
# "+ms" is the time 1000 rules add to each request's cost (1/rate).
printf "%-28s %10s %10s %8s %8s\n" "mock answer (1 KiB)" "1 rule" "1000 rules" "1000/1" "+ms"
for c in 16 64; do
  read -r one _ <<<"$(measure $c -s "$WORK/mock.lua" "http://127.0.0.1:$MOCK1")"
  read -r many _ <<<"$(measure $c -s "$WORK/mock.lua" "http://127.0.0.1:$MOCK1000")"
  printf "%-28s %10s %10s %8s %8s\n" "$c conn" "$one" "$many" \
    "$(ratio "$many" "$one" %.2f)" \
    "$(awk -v a="$many" -v b="$one" 'BEGIN{printf "%.3f", (a>0&&b>0) ? 1000*(1/a-1/b) : 0}')"
done
