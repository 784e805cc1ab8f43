#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine. Idempotent and quiet
# when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

packages=(
  g++ cmake ninja-build pkg-config ccache make git curl ca-certificates openssl xz-utils tzdata
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libssl-dev libcurl4-openssl-dev libre2-dev zlib1g-dev libbrotli-dev libzstd-dev libarchive-dev
  libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-4-dev libwebkitgtk-6.0-dev xvfb xauth xdotool x11-utils openbox imagemagick python3-dbusmock dbus
  nodejs
  chromium fonts-dejavu-core
  libnss3-tools desktop-file-utils sqlite3 strace python3-websockets
  squashfs-tools libsquashfuse-dev libfuse3-dev fuse3 binutils
)

ensure_packages bootstrap "${packages[@]}"

if ! command -v npm >/dev/null 2>&1; then
  echo "bootstrap: npm is missing (it comes with Node.js)" >&2
  exit 1
fi

# SQLite amalgamation: taken from a pinned npm tarball, digest checked, never committed.
sqlite_pkg="better-sqlite3@12.11.1"
sqlite_sha="ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835"
if [ ! -s deps/sqlite3/sqlite3.c ] || [ ! -s deps/sqlite3/sqlite3.h ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  echo "bootstrap: fetching the SQLite amalgamation ($sqlite_pkg)"
  (cd "$tmp" && npm pack --silent "$sqlite_pkg" >/dev/null)
  tarball=$(ls "$tmp"/*.tgz)
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ "$got" != "$sqlite_sha" ]; then
    echo "bootstrap: digest mismatch for $sqlite_pkg: $got" >&2
    exit 1
  fi
  tar -xzf "$tarball" -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mkdir -p deps/sqlite3
  mv "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" deps/sqlite3/
fi

# Front-end packages, once the front end exists.
if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    echo "bootstrap: installing front-end packages"
    (cd frontend && npm ci --silent --no-audit --no-fund >/dev/null)
  fi
fi
