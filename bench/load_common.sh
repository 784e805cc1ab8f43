# What the load scripts share (sourced): a work folder removed at exit with every process
# started into PIDS, checks of the tools they need, free loopback ports and ratios.

WORK=$(mktemp -d "/tmp/vt-${LOAD_NAME:-load}-XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Fails unless every named tool is on PATH.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
  done
}

# A port on 127.0.0.1 free when asked.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# a / b printed with the format f ("-" when b is 0): ratio A B [FORMAT]
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN{ if (b > 0) printf f, a/b; else printf "-" }'; }

# wrk's requests per second and median latency, from its output.
rps() { awk '/Requests\/sec/ {printf "%d", $2}'; }
p50() { awk '$1 == "50%" {print $2}'; }

# Writes a wrk script sending GETs of URL in absolute form, as clients send them to a proxy,
# with Host HOST and any further Lua lines: absolute_form FILE URL HOST [LUA]
absolute_form() {
  printf 'wrk.method = "GET"\nwrk.path = "%s"\nwrk.headers["Host"] = "%s"\n%s\n' \
    "$2" "$3" "${4:-}" > "$1"
}

# Starts proxy_bench's loopback upstream (GET /size/N answers N bytes) on a port the system
# picks, into PIDS, and sets PORT to that port: start_upstream PROXY_BENCH
start_upstream() {
  "$1" --serve-upstream 0 >"$WORK/upstream.out" & PIDS+=($!)
  PORT=
  for _ in $(seq 100); do
    PORT=$(sed -n 's/^upstream on 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/upstream.out")
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  echo "the upstream did not start"
  exit 1
}
