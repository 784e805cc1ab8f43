#!/bin/bash
# The desktop program beside mitmweb (see bench/desktop_start.mjs), under a private Xvfb
# display and session bus. Needs a release build with benchmarks (make bench), the front
# end's packages (npm ci in frontend), Xvfb and xdotool, and mitmweb (Debian package
# mitmproxy; for benchmarking only). WebKit runs as in the tests with a window: without its
# sandbox (a container may not start bubblewrap) and in software rendering.
#
#   bench/desktop_start.sh [null calls]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
for tool in mitmweb xdotool Xvfb node; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done
[ -x "$ROOT/build/release/vantrell" ] && [ -x "$ROOT/build/release/bench/desktop_bridge_bench" ] ||
  { echo "build the benchmarks first: make bench"; exit 1; }
export GDK_BACKEND=x11 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  WEBKIT_DISABLE_DMABUF_RENDERER=1
exec "$ROOT/scripts/with-display.sh" node "$ROOT/bench/desktop_start.mjs" "$@"
