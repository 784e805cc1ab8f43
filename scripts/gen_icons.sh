#!/usr/bin/env bash
# Renders the application icon (frontend/public/app-icon.svg) into the PNG sizes that the
# installation puts into the hicolor icon theme (data/icons/). Run it after the icon changes
# and commit the result; needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
source=frontend/public/app-icon.svg
for size in $(sed -n 's/^set(VANTRELL_ICON_SIZES \(.*\))$/\1/p' cmake/install_files.cmake); do
  dir=data/icons/${size}x${size}
  mkdir -p "$dir"
  rsvg-convert --width "$size" --height "$size" --output "$dir/vantrell.png" "$source"
done
