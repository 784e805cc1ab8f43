#!/usr/bin/env bash
# The AppImage runtime with a small AppDir whose AppRun reports what it was given: the
# variables, the arguments (spaces kept), the exit status, a death by signal, the clean-up of
# what it made, in both ways of running (unpacked, and mounted through FUSE where /dev/fuse
# is usable), and --appimage-extract. Usage: appimage_runtime_test.sh RUNTIME.
set -euo pipefail
runtime=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$root/AppDir/usr/share" "$root/tmp" "$root/cwd"
cat >"$root/AppDir/AppRun" <<'APPRUN'
#!/bin/sh
printf '%s\n' "APPIMAGE=$APPIMAGE" "APPDIR=$APPDIR" "ARGV0=$ARGV0" "OWD=$OWD" >"$REPORT"
for a in "$@"; do printf 'arg=%s\n' "$a" >>"$REPORT"; done
grep -q " $APPDIR fuse" /proc/mounts && echo mounted >>"$REPORT"
cat "$APPDIR/usr/share/data" >>"$REPORT"
case "$1" in
  exit) exit "$2" ;;
  kill) kill -s "$2" $$ ;;
esac
APPRUN
chmod 0755 "$root/AppDir/AppRun"
echo "data inside" >"$root/AppDir/usr/share/data"
ln -s usr/share/data "$root/AppDir/link"
mksquashfs "$root/AppDir" "$root/image" -root-owned -noappend -no-progress -quiet >/dev/null
image="$root/Test.AppImage"
cp "$runtime" "$image"
printf 'AI\002' | dd of="$image" bs=1 seek=8 conv=notrunc status=none
cat "$root/image" >>"$image"
chmod 0755 "$image"

export TMPDIR="$root/tmp"
export REPORT="$root/report"
modes=(extract)
if [ -r /dev/fuse ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; then
  modes+=(mount)
else
  echo "note: /dev/fuse is not usable here; only the unpacked way is tried" >&2
fi
for mode in "${modes[@]}"; do
  if [ "$mode" = extract ]; then export APPIMAGE_EXTRACT_AND_RUN=1; else unset APPIMAGE_EXTRACT_AND_RUN; fi
  status=0
  (cd "$root/cwd" && "$image" exit 7 "two words") || status=$?
  [ "$status" = 7 ] || fail "$mode: exit status $status, not 7"
  grep -qx "APPIMAGE=$image" "$REPORT" || fail "$mode: APPIMAGE: $(cat "$REPORT")"
  grep -qx "ARGV0=$image" "$REPORT" || fail "$mode: ARGV0: $(cat "$REPORT")"
  grep -qx "OWD=$root/cwd" "$REPORT" || fail "$mode: OWD: $(cat "$REPORT")"
  grep -qx "arg=two words" "$REPORT" || fail "$mode: arguments: $(cat "$REPORT")"
  grep -qx "data inside" "$REPORT" || fail "$mode: the AppDir's files: $(cat "$REPORT")"
  appdir=$(sed -n 's/^APPDIR=//p' "$REPORT")
  case "$appdir" in "$root/tmp/"*) ;; *) fail "$mode: APPDIR $appdir is not in TMPDIR" ;; esac
  if [ "$mode" = mount ]; then
    grep -qx mounted "$REPORT" || fail "mount: APPDIR is not a FUSE mount"
  else
    ! grep -qx mounted "$REPORT" || fail "extract: APPDIR is a mount"
  fi
  [ -z "$(ls -A "$root/tmp")" ] || fail "$mode: left behind: $(ls -A "$root/tmp")"
  grep -q " $appdir " /proc/mounts && fail "$mode: still mounted"
  # A death by a signal is this program's death by the same signal.
  status=0
  "$image" kill TERM || status=$?
  [ "$status" = 143 ] || fail "$mode: a SIGTERM death gave $status, not 143"
  [ -z "$(ls -A "$root/tmp")" ] || fail "$mode: left behind after a signal: $(ls -A "$root/tmp")"
done

(cd "$root/cwd" && "$image" --appimage-extract >/dev/null)
[ -x "$root/cwd/squashfs-root/AppRun" ] || fail "--appimage-extract: no AppRun"
[ "$(cat "$root/cwd/squashfs-root/link")" = "data inside" ] || fail "--appimage-extract: the link"
# Again over what is there: replaced, not refused.
(cd "$root/cwd" && "$image" --appimage-extract >/dev/null) || fail "--appimage-extract twice"
status=0
"$image" --appimage-mount 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "an unknown --appimage- option gave $status, not 2"
echo "ok (${modes[*]})"
