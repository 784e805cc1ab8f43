#!/usr/bin/env bash
# Makes a release for the update feed: builds the program in release mode with the feed
# address and the public key of the signing key, packs it as
# Vantrell-<version>-linux-amd64.tar.gz (one executable file at the top of the archive),
# writes the channel's release manifest and signs it with the Ed25519 private key. The output
# folder can be served as it is by any static web server.
#
#   scripts/release.sh --feed URL --key PRIVATE.pem --out DIR [--channel stable|beta]
#                      [--notes FILE] [--critical]
#   scripts/release.sh --program PATH --version VERSION --key PRIVATE.pem --out DIR [...]
#
# The second form packs and signs a program that is already built (the first form builds
# one in build/dist and then does the same). GZIP_LEVEL (9 by default) sets the compression.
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
EOF
  exit 2
}

fail() {
  echo "release: $*" >&2
  exit 1
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
feed="" key="" out="" channel="stable" notes_file="" critical=false program="" version=""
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
  [[ "$feed" =~ ^https:// || "$feed" =~ ^http://(localhost|127\.[0-9]+\.[0-9]+\.[0-9]+|\[::1\])(:[0-9]+)?(/.*)?$ ]] ||
    fail "the feed address must use https (plain http only to this machine): $feed"
fi
command -v openssl >/dev/null || fail "openssl is needed to sign"

# The key must be an Ed25519 private key; its public half in the form the program takes:
# the 32 raw bytes in base64.
openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q 'ED25519 Private-Key' ||
  fail "$key is not an Ed25519 private key in PEM form"
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w 0)
[[ ${#public} -eq 44 ]] || fail "could not derive the public key of $key"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -z "$program" ]]; then
  # A folder of its own: build/release keeps whatever it was configured with.
  dist="$root/build/dist"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$dist" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRELL_BENCH=OFF \
    "-DVANTRELL_FEED_ADDRESS=$feed" "-DVANTRELL_FEED_KEYS=$public" "${launcher[@]}" >/dev/null
  cmake --build "$dist" --target vantrell -j "${JOBS:-$(nproc)}"
  program="$dist/vantrell"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dist/CMakeCache.txt")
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
name="Vantrell-$version-$platform.tar.gz"
mkdir -p "$out"

# The archive: the program as the only entry, executable, owned by root, without the
# builder's user names or times that would make two packings differ needlessly.
mkdir "$work/stage"
cp "$program" "$work/stage/vantrell"
chmod 0755 "$work/stage/vantrell"
tar -C "$work/stage" --owner=0 --group=0 --numeric-owner --format=gnu -cf - vantrell |
  gzip -n -"${GZIP_LEVEL:-9}" >"$work/$name"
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

# The archive first, the channel document last, each by rename: a server that serves the
# folder meanwhile never offers a release whose archive is not complete.
mv -f "$work/$name" "$out/.$name.tmp" && mv -f "$out/.$name.tmp" "$out/$name"
mv -f "$work/$channel.json" "$out/.$channel.json.tmp" && mv -f "$out/.$channel.json.tmp" "$out/$channel.json"

echo "release $version ($channel): $out/$channel.json, $out/$name ($size bytes)"
echo "public key: $public"
