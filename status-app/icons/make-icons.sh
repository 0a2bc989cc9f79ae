#!/usr/bin/env bash
# Renders the application icon's PNGs from mirel-status.svg (needs rsvg-convert, Debian's
# librsvg2-bin). The PNGs are committed; run this again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" mirel-status.svg -o "${size}x${size}.png"
done
# The tray's own fallback picture, for when the application icon cannot be read.
cp 32x32.png tray.png
