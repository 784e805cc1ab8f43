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

# The cores of this process's set other than the comma-separated CORES: other_cores CORES
other_cores() {
  python3 -c "import os, sys; c = {int(x) for x in sys.argv[1].split(',')}; \
print(','.join(str(x) for x in sorted(os.sched_getaffinity(0) - c)))" "$1"
}

# Starts proxy_bench's fast upstream on a free port, behind WRAPPER (taskset ...) when given,
# and sets UPSTREAM_PORT: start_upstream PROXY_BENCH [WRAPPER...]
start_upstream() {
  local bin=$1
  shift
  : >"$WORK/upstream.out"
  "$@" "$bin" --serve-upstream 0 >"$WORK/upstream.out" & PIDS+=($!)
  UPSTREAM_PORT=
  for _ in $(seq 100); do
    UPSTREAM_PORT=$(sed -n 's/^upstream on 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/upstream.out")
    [ -n "$UPSTREAM_PORT" ] && return 0
    sleep 0.05
  done
  echo "the upstream did not start"
  exit 1
}

# Waits (at most 60 s) until URL answers.
wait_for() {
  for _ in $(seq 600); do
    curl -sk -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1"; exit 1
}

# The harness's back end (HARNESS) in a home of its own below WORK, started into PIDS; it ends
# when descriptor 3, its standard input, closes. Sets HOME and the XDG folders, HPID and
# BRIDGE; `call Service.Method [ARGS]` then calls it.
start_harness() {
  export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config \
    XDG_CACHE_HOME=$WORK/cache
  mkdir -p "$HOME/Projects"
  mkfifo "$WORK/in"
  "$HARNESS" serve <"$WORK/in" >"$WORK/ready" 2>"$WORK/harness.log" & HPID=$!; PIDS+=($HPID)
  exec 3>"$WORK/in"
  for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
  [ -s "$WORK/ready" ] || { echo "the harness did not start: $WORK/harness.log"; exit 1; }
  BRIDGE=$(head -1 "$WORK/ready" | jq -r .bridge)
}
call() { "$HARNESS" call "$BRIDGE" "$@"; }

# The harness's proxy on PORT recording into a new workspace NAME ("Bench") in
# $HOME/Projects, which becomes the open one; sets DB, that workspace's database file:
# proxy_workspace PORT [NAME]
proxy_workspace() {
  local settings name=${2:-Bench} before
  settings=$(call SettingsService.Get | jq -c ".proxy.port = $1")
  call SettingsService.Save "[$settings]" >/dev/null
  before=$(find "$HOME/Projects" -name workspace.db | sort)
  call WorkspaceService.Create "[\"$HOME/Projects\", \"$name\"]" >/dev/null
  call ProxyService.Start >/dev/null
  DB=$(comm -13 <(echo "$before") <(find "$HOME/Projects" -name workspace.db | sort) | head -1)
}

# WireMock's standalone jar: WIREMOCK_JAR when set, else npm's "wiremock" 3.13.2 installed
# into WORK, which goes with it at exit. Java comes from Debian's openjdk-17-jre-headless.
# Benchmarking only: neither is part of the build or its tests.
wiremock_jar() {
  if [ -n "${WIREMOCK_JAR:-}" ]; then
    echo "$WIREMOCK_JAR"
    return
  fi
  npm install --silent --no-audit --no-fund --no-save --prefix "$WORK/wiremock" \
    wiremock@3.13.2 >&2 || { echo "npm could not install wiremock@3.13.2" >&2; return 1; }
  echo "$WORK/wiremock/node_modules/wiremock/build/wiremock-standalone-3.13.2.jar"
}
