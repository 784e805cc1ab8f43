#!/usr/bin/env bash
# `make install`'s script and `make uninstall` of a build, under a temporary prefix with a space in
# its name: the tree's layout, the desktop entry as desktop-file-validate reads it, the icons
# in their sizes, the program started through its desktop entry as a menu starts it (its
# window's class must be the entry's StartupWMClass), and an uninstall that leaves only what
# was there before. Runs under scripts/with-display.sh; usage: install_test.sh BUILD SOURCE.
set -euo pipefail
build=$1
source=$2
root=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix="$root/pre fix"
mkdir -p "$prefix/share/applications"
echo "[Desktop Entry]" >"$prefix/share/applications/other.desktop"  # not ours: stays

# As `make install` does it: the script alone, which must write nothing into the build tree.
touch "$root/stamp"
cmake -DPREFIX="$prefix" -DPROGRAM="$build/vantrell" -P "$source/cmake/install_tree.cmake" >"$root/install.log" ||
  { cat "$root/install.log" >&2; fail "install"; }
written=$(find "$build" "$source" -newer "$root/stamp" \( -name 'install_manifest*' -o -name '*.desktop*' \) -print 2>/dev/null || true)
[ -z "$written" ] || fail "the install wrote outside its prefix: $written"

expected=$(cmake -DLIST=1 -P "$source/tests/install_files_list.cmake" 2>&1 | sort)
actual=$(cd "$prefix" && find . -type f -not -name other.desktop | sed 's|^\./||' | sort)
[ "$expected" = "$actual" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
[ -x "$prefix/bin/vantrell" ] || fail "the program is not executable"

entry="$prefix/share/applications/vantrell.desktop"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
# Hints are advice (two main categories are asked for); errors and warnings are not.
if grep -E ': (error|warning):' <<<"$report"; then fail "desktop-file-validate: $report"; fi
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Categories)" = "Development;Network;" ] || fail "Categories: $(key Categories)"
[ "$(key Icon)" = "vantrell" ] || fail "Icon: $(key Icon)"
[ "$(key Terminal)" = "false" ] || fail "Terminal: $(key Terminal)"
LC_ALL=C.UTF-8 grep -qP '\p{Cyrillic}' <<<"$(key Comment)" || fail "the comment is not Russian: $(key Comment)"
LC_ALL=C.UTF-8 grep -qP '\p{Cyrillic}' <<<"$(key GenericName)" || fail "the generic name is not Russian"

cmp -s "$source/frontend/public/app-icon.svg" "$prefix/share/icons/hicolor/scalable/apps/vantrell.svg" ||
  fail "the scalable icon is not the application's icon"
for png in "$prefix"/share/icons/hicolor/*x*/apps/vantrell.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "$png is no PNG"
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
done

# Started as a menu starts it: GLib reads the entry (TryExec, Exec's quoting) and runs it.
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
mkdir -p "$HOME"
gio launch "$entry" || fail "gio launch"
window=""
for _ in $(seq 1200); do
  window=$(xdotool search --onlyvisible --name '^Vantrell$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window of the installed program"
pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.*= //p')
[ -n "$pid" ] || fail "the window has no process"
[ "$(readlink "/proc/$pid/exe")" = "$prefix/bin/vantrell" ] || fail "the window is not the installed program's"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p')
[ "$class" = "$(key StartupWMClass)" ] || fail "the window's class $class, StartupWMClass $(key StartupWMClass)"
# Not this script's child (gio started it): gone, or a zombie left to whoever reaps it.
running() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
kill -TERM "$pid"
for _ in $(seq 600); do
  running "$pid" || break
  sleep 0.1
done
if running "$pid"; then fail "the program did not quit on SIGTERM"; fi
pid=""

cmake -DPREFIX="$prefix" -P "$source/cmake/uninstall.cmake" >"$root/uninstall.log" ||
  { cat "$root/uninstall.log" >&2; fail "uninstall"; }
left=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$left" = "share/applications/other.desktop" ] || fail "after uninstall: $left"
echo "ok"
