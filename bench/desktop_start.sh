#!/bin/bash
# The desktop program's start, memory and bridge round trip (see bench/desktop_start.mjs),
# under a private Xvfb display and session bus. Needs a release build with benchmarks
# (make bench; without desktop_bridge_bench the round trip is left out), Xvfb and node. WebKit keeps its sandbox whenever bubblewrap can run here
# (a container may not allow it; the figures then say "sandbox OFF"), and renders in
# software as on a machine without a GPU.
#
#   bench/desktop_start.sh [runs of each case] [null calls]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
for tool in Xvfb node; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done
for file in vantrell bench/first_frame; do
  [ -x "$ROOT/build/release/$file" ] || { echo "build the benchmarks first: make bench"; exit 1; }
done
export GDK_BACKEND=x11 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
unset WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
if ! command -v bwrap >/dev/null || ! bwrap --ro-bind / / --dev /dev --proc /proc true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec "$ROOT/scripts/with-display.sh" node "$ROOT/bench/desktop_start.mjs" "$@"
