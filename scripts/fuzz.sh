#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs that raise coverage collect in build/fuzz/corpus/<target>; a crashing input is
# kept in fuzz/crashes/<target>/. FUZZ_MERGE=1 merges the run's inputs that add coverage into
# the committed corpus fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

source scripts/lib/packages.sh
ensure_packages fuzz clang-19 libclang-rt-19-dev

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVANTRELL_FUZZ=ON -DVANTRELL_BENCH=OFF "${launcher[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cc; do targets+=("$(basename "$f" .cc)"); done
fi
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t" "fuzz/crashes/$t" "fuzz/corpus/$t"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
  # The readers of heads get inputs long enough for fields past 64 KiB and heads near 1 MiB.
  max_len=()
  case "$t" in
    upstream_response_fuzz | client_request_fuzz | tunnel_request_fuzz) max_len=(-max_len=1200000) ;;
  esac
  echo "== $t ($seconds s)"
  if ! "build/fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="fuzz/crashes/$t/" "${dict[@]}" "${max_len[@]}" \
      "build/fuzz/corpus/$t" "fuzz/corpus/$t" 2>"build/fuzz/$t.log"; then
    status=1
    echo "$t: failed, see build/fuzz/$t.log and fuzz/crashes/$t/"
  fi
  grep -E '^#[0-9]+.*(DONE|pulse)' "build/fuzz/$t.log" | tail -1 || true
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "build/fuzz/$t.log" || true
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    "build/fuzz/fuzz/$t" -merge=1 "fuzz/corpus/$t" "build/fuzz/corpus/$t" 2>/dev/null
  fi
done
exit $status
