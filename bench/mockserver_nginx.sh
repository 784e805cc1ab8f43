#!/bin/bash
# A mock server's endpoint with a body against a one-worker nginx serving the same 8-byte file,
# both pinned to the same one processor (SERVER_CORE, 13), wrk -t1 -c50 on another (WRK_CORE,
# 14), runs alternating, ROUNDS (3) of SECS seconds each (5). Needs the release build of the
# engine's benchmark (cmake --build build/release --target mockserver_bench), nginx-light and
# wrk. BEFORE may name another build of the benchmark (an earlier commit's), served beside
# them in the same rounds. Benchmarking only.
#
#   bench/mockserver_nginx.sh [seconds per run] [rounds]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${MOCKSERVER_BENCH:-$ROOT/build/release/bench/mockserver_bench}
SECS=${1:-5}
ROUNDS=${2:-3}
SERVER_CORE=${SERVER_CORE:-13}
WRK_CORE=${WRK_CORE:-14}
LOAD_NAME=mockserver-nginx source "$ROOT/bench/load_common.sh"
need_tools wrk nginx taskset curl
[ -x "$BIN" ] || { echo "build the engine's benchmark first: $BIN"; exit 1; }
OURS=$(free_port) NGX=$(free_port) OLD=$(free_port)

mkdir -p "$WORK/www" "$WORK/ca" "$WORK/nginx"
printf '12345678' > "$WORK/www/item"
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGX;
    location / { root $WORK/www; default_type application/json; }
  }
}
CONF

taskset -c "$SERVER_CORE" "$BIN" --serve "$OURS" "$WORK/www/item" "$WORK/ca" >/dev/null & PIDS+=($!)
taskset -c "$SERVER_CORE" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" 2>/dev/null & PIDS+=($!)
if [ -n "${BEFORE:-}" ]; then
  mkdir -p "$WORK/ca-before"
  taskset -c "$SERVER_CORE" "$BEFORE" --serve "$OLD" "$WORK/www/item" "$WORK/ca-before" >/dev/null &
  PIDS+=($!)
  wait_for "http://127.0.0.1:$OLD/item"
fi
wait_for "http://127.0.0.1:$OURS/item"
wait_for "http://127.0.0.1:$NGX/item"

load() {
  taskset -c "$WRK_CORE" wrk -t1 -c50 -d"${SECS}s" "$1" | awk '/Requests\/sec/ {printf "%d", $2}'
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
load "http://127.0.0.1:$OURS/item" >/dev/null
load "http://127.0.0.1:$NGX/item" >/dev/null
if [ -n "${BEFORE:-}" ]; then
  load "http://127.0.0.1:$OLD/item" >/dev/null
  echo "round | before | mock server | nginx | before / nginx | mock server / nginx"
else
  echo "round | mock server | nginx | ratio"
fi
for r in $(seq 1 "$ROUNDS"); do
  if [ -n "${BEFORE:-}" ]; then
    o=$(load "http://127.0.0.1:$OLD/item")
  fi
  a=$(load "http://127.0.0.1:$OURS/item")
  b=$(load "http://127.0.0.1:$NGX/item")
  if [ -n "${BEFORE:-}" ]; then
    echo "$r | $o | $a | $b | $(ratio "$o" "$b") | $(ratio "$a" "$b")"
  else
    echo "$r | $a | $b | $(ratio "$a" "$b")"
  fi
done
