#!/usr/bin/env bash
# Makes a release for the update feed: builds the program in release mode with the feed
# address and the public key of the signing key, makes the AppImage
# Vantrell-<version>-x86_64.AppImage (the AppImage runtime of this repository followed by a
# SquashFS image of an AppDir with AppRun, the program, its desktop entry and its icon),
# packs that AppImage as Vantrell-<version>-linux-amd64.tar.gz (one executable file at the
# top of the archive: what the updater installs in place of the running AppImage), writes the
# channel's release manifest and signs it with the Ed25519 private key. The output folder can
# be served as it is by any static web server; users download the AppImage from it.
#
#   scripts/release.sh --feed URL --key PRIVATE.pem --out DIR [--channel stable|beta]
#                      [--notes FILE] [--critical]
#   scripts/release.sh --program PATH --version VERSION --key PRIVATE.pem --out DIR
#                      [--runtime PATH] [--restamp] [...]
#
# The second form publishes a program that is already built (the first form builds one in
# build/dist and then does the same); the program must carry VERSION in its version stamp,
# or with --restamp the published copy gets VERSION stamped in. Entries and the image carry
# the time SOURCE_DATE_EPOCH (the last commit's time by default), so two packings of one
# build are the same bytes. GZIP_LEVEL (9 by default) and SQUASHFS_LEVEL (zstd, 19 by
# default) set the compression.
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
usage: scripts/release.sh --feed URL --key PRIVATE.pem --out DIR [options]
       scripts/release.sh --program PATH --version VERSION --key PRIVATE.pem --out DIR [options]

  --feed URL          folder address of the update feed, built into the program
  --key FILE          Ed25519 private key (PEM) that signs the manifest; the program gets
                      its public half
  --out DIR           where the archive and the channel document go
  --channel NAME      stable (default) or beta
  --notes FILE        release notes (Markdown, UTF-8)
  --critical          the release must be installed
  --program PATH      publish this already-built program instead of building one
  --version VERSION   the version of --program (1.2.3 or 1.2.3-beta.1)
  --runtime PATH      the AppImage runtime to use (built in build/dist when not given)
  --restamp           with --program: stamp VERSION into the published copy instead of
                      requiring the program to carry it (test releases of one build)
EOF
  exit 2
}

fail() {
  echo "release: $*" >&2
  exit 1
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
feed="" key="" out="" channel="stable" notes_file="" critical=false program="" version=""
runtime="" restamp=false
while [[ $# -gt 0 ]]; do
  case "$1" in
    --feed) feed=${2-}; shift 2 || usage ;;
    --key) key=${2-}; shift 2 || usage ;;
    --out) out=${2-}; shift 2 || usage ;;
    --channel) channel=${2-}; shift 2 || usage ;;
    --notes) notes_file=${2-}; shift 2 || usage ;;
    --critical) critical=true; shift ;;
    --program) program=${2-}; shift 2 || usage ;;
    --version) version=${2-}; shift 2 || usage ;;
    --runtime) runtime=${2-}; shift 2 || usage ;;
    --restamp) restamp=true; shift ;;
    -h | --help) usage ;;
    *) echo "release: unknown argument: $1" >&2; usage ;;
  esac
done

[[ -n "$key" && -n "$out" ]] || usage
[[ "$channel" == stable || "$channel" == beta ]] || fail "the channel is stable or beta, not \"$channel\""
[[ -r "$key" ]] || fail "cannot read the key $key"
if [[ -n "$program" ]]; then
  [[ -n "$version" ]] || fail "--program needs --version"
  [[ -f "$program" && -x "$program" ]] || fail "$program is not an executable file"
else
  [[ -n "$feed" ]] || usage
  [[ -z "$version" ]] || fail "--version goes with --program; a build takes the project's version"
  [[ "$restamp" == false ]] || fail "--restamp goes with --program"
  [[ "$feed" =~ ^https:// || "$feed" =~ ^http://(localhost|127\.[0-9]+\.[0-9]+\.[0-9]+|\[[0:]*:0*1\])(:[0-9]+)?(/.*)?$ ]] ||
    fail "the feed address must use https (plain http only to this machine): $feed"
fi
[[ -z "$runtime" || ( -f "$runtime" && -x "$runtime" ) ]] || fail "$runtime is not an executable file"
for tool in openssl objcopy mksquashfs; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (packages openssl, binutils and squashfs-tools)"
done

# The key must be an Ed25519 private key; its public half in the form the program takes:
# the 32 raw bytes in base64.
openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q 'ED25519 Private-Key' ||
  fail "$key is not an Ed25519 private key in PEM form"
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w 0)
[[ ${#public} -eq 44 ]] || fail "could not derive the public key of $key"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A folder of its own for what this script builds: build/release keeps whatever it was
# configured with.
dist="$root/build/dist"
configure_dist() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$dist" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRELL_BENCH=OFF "$@" \
    "${launcher[@]}" >/dev/null
}
if [[ -z "$program" ]]; then
  configure_dist "-DVANTRELL_FEED_ADDRESS=$feed" "-DVANTRELL_FEED_KEYS=$public"
  cmake --build "$dist" --target vantrell vantrell-appimage-runtime -j "${JOBS:-$(nproc)}"
  program="$dist/vantrell"
  runtime="$dist/internal/platform/appimage/vantrell-appimage-runtime"
elif [[ -z "$runtime" ]]; then
  [[ -f "$dist/CMakeCache.txt" ]] || configure_dist
  cmake --build "$dist" --target vantrell-appimage-runtime -j "${JOBS:-$(nproc)}"
  runtime="$dist/internal/platform/appimage/vantrell-appimage-runtime"
fi

# The version stamp: the program's version as text in its section ".vantrell.version",
# padded with zero bytes.
objcopy -O binary --only-section=.vantrell.version "$program" "$work/stamp" 2>/dev/null ||
  fail "$program is not a Vantrell program (no version stamp)"
[[ -s "$work/stamp" ]] || fail "$program is not a Vantrell program (no version stamp)"
stamped=$(tr -d '\0' <"$work/stamp")
if [[ -z "$version" ]]; then
  version=$stamped
elif [[ "$restamp" == false && "$stamped" != "$version" ]]; then
  fail "$program is version $stamped, not $version"
fi

# The version grammar of the updater: three numbers without leading zeros, then an optional
# pre-release of dot-separated identifiers of letters, digits and "-".
num='(0|[1-9][0-9]*)'
ident='[0-9A-Za-z-]+'
[[ "$version" =~ ^$num\.$num\.$num(-$ident(\.$ident)*)?$ ]] ||
  fail "the version must look like 1.2.3 or 1.2.3-beta.1, not \"$version\""

# A JSON string; control characters other than tab, line feed and carriage return are refused.
json_string() {
  local s=$1
  if LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' <<<"$s"; then
    fail "the notes contain control characters"
  fi
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}

notes=""
if [[ -n "$notes_file" ]]; then
  [[ -r "$notes_file" ]] || fail "cannot read the notes $notes_file"
  notes=$(cat "$notes_file")
fi

platform=linux-amd64
appimage="Vantrell-$version-x86_64.AppImage"
name="Vantrell-$version-$platform.tar.gz"
mkdir -p "$out"

# Every time inside the release: the last commit's, or SOURCE_DATE_EPOCH when given.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be a number of seconds, not \"$epoch\""

# The AppDir: AppRun starts the program; the desktop entry and the icon at the top, as
# AppImage tools look for them.
appdir="$work/AppDir"
mkdir -p "$appdir/usr/bin"
cp "$program" "$appdir/usr/bin/vantrell"
chmod 0755 "$appdir/usr/bin/vantrell"
if [[ "$restamp" == true && "$stamped" != "$version" ]]; then
  (( ${#version} < $(stat -c %s "$work/stamp") )) || fail "the version $version does not fit the stamp"
  printf '%s' "$version" >"$work/new-stamp"
  truncate -s "$(stat -c %s "$work/stamp")" "$work/new-stamp"
  objcopy --update-section ".vantrell.version=$work/new-stamp" "$appdir/usr/bin/vantrell"
fi
cp "$root/scripts/AppRun" "$appdir/AppRun"
chmod 0755 "$appdir/AppRun"
sed -e 's/@VANTRELL_EXEC@/vantrell/' -e 's/@VANTRELL_DESKTOP_ID@/vantrell/g' -e '/^TryExec=/d' \
  "$root/data/vantrell.desktop.in" >"$appdir/vantrell.desktop"
printf 'X-AppImage-Version=%s\n' "$version" >>"$appdir/vantrell.desktop"
cp "$root/data/icons/256x256/vantrell.png" "$appdir/vantrell.png"
ln -s vantrell.png "$appdir/.DirIcon"
chmod -R u=rwX,go=rX "$appdir"
# (mksquashfs refuses SOURCE_DATE_EPOCH beside the options that say the same.)
env -u SOURCE_DATE_EPOCH mksquashfs "$appdir" "$work/image.squashfs" -root-owned -noappend -no-xattrs -no-progress \
  -comp zstd -Xcompression-level "${SQUASHFS_LEVEL:-19}" -mkfs-time "$epoch" -all-time "$epoch" \
  >/dev/null
# Type 2: the runtime, marked with the AppImage magic in its ELF header's padding, then the
# image right after the runtime's last byte.
cp "$runtime" "$work/$appimage"
printf 'AI\002' | dd of="$work/$appimage" bs=1 seek=8 conv=notrunc status=none
cat "$work/image.squashfs" >>"$work/$appimage"
chmod 0755 "$work/$appimage"

# The archive: the AppImage as the only entry, executable, owned by root, with the release's
# time and no builder's names, so that two packings are the same bytes.
mkdir "$work/stage"
cp "$work/$appimage" "$work/stage/$appimage"
tar -C "$work/stage" --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --format=gnu \
  -cf - "$appimage" | gzip -n -"${GZIP_LEVEL:-9}" >"$work/$name"
size=$(stat -c %s "$work/$name")
sha=$(sha256sum "$work/$name" | cut -d ' ' -f 1)

# The manifest: exactly the bytes that are signed.
{
  printf '{"product":"vantrell","channel":"%s","version":"%s",' "$channel" "$version"
  printf '"publishedAt":"%s","notes":%s,"critical":%s,' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
    "$(json_string "$notes")" "$critical"
  printf '"artifacts":{"%s":{"url":"%s","size":%s,"sha256":"%s"}}}' "$platform" "$name" \
    "$size" "$sha"
} >"$work/manifest.json"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/manifest.json" -out "$work/signature"
openssl pkey -in "$key" -pubout -out "$work/public.pem"
openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -rawin -in "$work/manifest.json" \
  -sigfile "$work/signature" >/dev/null || fail "the signature does not verify"
printf '{"payload":"%s","signature":"%s"}\n' "$(base64 -w 0 "$work/manifest.json")" \
  "$(base64 -w 0 "$work/signature")" >"$work/$channel.json"

# The AppImage and the archive first, the channel document last, each by rename: a server
# that serves the folder meanwhile never offers a release whose archive is not complete.
mv -f "$work/$appimage" "$out/.$appimage.tmp" && mv -f "$out/.$appimage.tmp" "$out/$appimage"
mv -f "$work/$name" "$out/.$name.tmp" && mv -f "$out/.$name.tmp" "$out/$name"
mv -f "$work/$channel.json" "$out/.$channel.json.tmp" && mv -f "$out/.$channel.json.tmp" "$out/$channel.json"

echo "release $version ($channel): $out/$channel.json, $out/$appimage, $out/$name ($size bytes)"
echo "public key: $public"
