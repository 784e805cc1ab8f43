#!/bin/bash
# The curl reader beside Python's shlex.split (POSIX word splitting) on the same command
# texts, in one run: a command with a body of 64 KiB, 256 KiB and 1 MiB, and commands of 100,
# 1000 and 10000 options. Prints each time, the ratio shlex / ours, and the time per byte or
# per option against the smallest text of its series (1.00 throughout is linear growth);
# then the writer's figures of the same run (100 headers, a 1 MiB binary body). ParseCurl
# does more than shlex: it also reads the options into a request.
#
#   bench/curl_load.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${CURL_BENCH:-$ROOT/build/release/bench/curl_bench}
LOAD_NAME=curl
# shellcheck source=bench/load_common.sh
source "$ROOT/bench/load_common.sh"
need_tools python3
[ -x "$BIN" ] || { echo "build the benchmarks first: make bench ($BIN)"; exit 1; }

"$BIN" --write-texts "$WORK"
"$BIN" --benchmark_filter='ParseCurl|Render' --benchmark_format=json >"$WORK/ours.json" \
  2>/dev/null

python3 - "$WORK" <<'EOF'
import json, shlex, sys, time

work = sys.argv[1]
ours = {b["name"]: b for b in json.load(open(f"{work}/ours.json"))["benchmarks"]}
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def ours_ms(name):
    b = ours[name]
    return b["real_time"] * scale[b["time_unit"]]

def shlex_ms(text):
    # Mean of at least three splits and at least half a second of them.
    runs, total, words = 0, 0.0, 0
    while runs < 3 or total < 0.5:
        t0 = time.perf_counter()
        words = len(shlex.split(text))
        total += time.perf_counter() - t0
        runs += 1
    return total / runs * 1e3, words

def series(title, unit, sizes, name, file):
    print(title)
    print(f"  {unit:>10} {'bytes':>9} {'words':>7} {'ParseCurl ms':>13} {'shlex ms':>10}"
          f" {'shlex/ours':>11} {'ours per unit':>14} {'shlex per unit':>15}")
    base = None
    for n in sizes:
        text = open(f"{work}/{file.format(n)}", encoding="utf-8").read()
        o = ours_ms(name.format(n))
        s, words = shlex_ms(text)
        per = (o / n, s / n)
        if base is None:
            base = per
        print(f"  {n:>10} {len(text.encode()):>9} {words:>7} {o:>13.3f} {s:>10.3f}"
              f" {s / o:>11.1f} {per[0] / base[0]:>14.2f} {per[1] / base[1]:>15.2f}")

series("ParseCurl of a command with a body (--data-raw)", "body bytes",
       [65536, 262144, 1048576], "BM_ParseCurlBody/{}", "body-{}.txt")
series("ParseCurl of a command of many options (-sS and -H by turns)", "options",
       [100, 1000, 10000], "BM_ParseCurlOptions/{}", "options-{}.txt")
print("Render")
print(f"  100 headers: {ours_ms('BM_RenderHeaders') * 1e3:.1f} µs")
print(f"  1 MiB binary body ($'...' form): {ours_ms('BM_RenderBinaryBody'):.3f} ms")
EOF
