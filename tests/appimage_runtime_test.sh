#!/usr/bin/env bash
# The AppImage runtime with a small AppDir whose AppRun reports what it was given: the
# variables, the arguments (spaces kept), the exit status, a death by signal, the clean-up of
# what it made, in both ways of running (unpacked, and mounted through FUSE where /dev/fuse
# is usable), and --appimage-extract; then the release's AppRun, which names the missing
# libraries and the packages instead of starting a program the loader cannot start.
# Usage: appimage_runtime_test.sh RUNTIME SOURCE.
set -euo pipefail
runtime=$1
source=$2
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
# AppRun with a program that needs a library the system does not have.
if command -v cc >/dev/null; then
  mkdir -p "$root/lib" "$root/Missing/usr/bin"
  echo 'int vt_missing(void) { return 0; }' >"$root/lib/missing.c"
  echo 'int vt_missing(void); int main(void) { return vt_missing(); }' >"$root/lib/main.c"
  cc -shared -fPIC -o "$root/lib/libvtmissing.so" "$root/lib/missing.c"
  cc -o "$root/Missing/usr/bin/vantrell" "$root/lib/main.c" -L"$root/lib" -lvtmissing
  rm "$root/lib/libvtmissing.so"
  cp "$source/scripts/AppRun" "$root/Missing/AppRun"
  status=0
  PATH=/usr/bin:/bin "$root/Missing/AppRun" >"$root/missing.log" 2>&1 || status=$?
  [ "$status" = 127 ] || fail "AppRun with a missing library gave $status, not 127"
  grep -q "Vantrell не запускается: в системе нет библиотек libvtmissing.so\." "$root/missing.log" ||
    fail "AppRun: $(cat "$root/missing.log")"
  grep -q "sudo apt install libgtk-4-1 libwebkitgtk-6.0-4" "$root/missing.log" ||
    fail "AppRun names no packages: $(cat "$root/missing.log")"
  # With everything there it starts the program with the arguments as given.
  printf '#!/bin/sh\nprintf "%%s|" "$@"\n' >"$root/Missing/usr/bin/vantrell"
  [ "$("$root/Missing/AppRun" "a b" c)" = "a b|c|" ] || fail "AppRun does not pass the arguments"
fi
echo "ok (${modes[*]})"
