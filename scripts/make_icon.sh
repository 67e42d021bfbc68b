#!/usr/bin/env bash
# Draws the window icon, resources/ombrix.png (a dark tile with a ring and
# its shade), with ImageMagick's own drawing commands. The PNG is kept in the
# repository, so neither the build nor CI needs this; run it after a change.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
convert -size 128x128 xc:none \
  -fill '#2b3770' -draw 'roundrectangle 4,4 123,123 26,26' \
  -fill none -stroke '#f2f4ff' -strokewidth 14 -draw 'circle 64,64 64,30' \
  -stroke '#7fd0ff' -strokewidth 14 -draw 'ellipse 64,64 34,34 270,360' \
  -stroke none -fill '#7fd0ff' -draw 'circle 64,64 64,55' \
  -strip "PNG32:$root/resources/ombrix.png"
