#!/usr/bin/env bash
# Runs a command under a private Xvfb display and a session bus of its own (tests with a
# window). The display number comes from Xvfb itself (-displayfd), so runs side by side
# never race for one.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/fd" 2>"$dir/xvfb.log" &
xvfb=$!
read -r -t 30 number <"$dir/fd" || { cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
