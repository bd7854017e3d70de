#!/usr/bin/env bash
# Draws the program's icon (a rounded square with a document pressed between two arrows) with
# ImageMagick and packs it as app/macos/Vorlane.icns: PNG images at every size macOS asks for.
# Run again only to change the icon; the result is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 xc:none \
  \( -size 824x824 gradient:'#3d8bfd-#1c4fb8' \
     \( -size 824x824 xc:none -fill white -draw 'roundrectangle 0,0 823,823 185,185' \) \
     -alpha off -compose CopyOpacity -composite \) \
  -geometry +100+100 -compose Over -composite \
  -fill white -stroke none \
  -draw 'roundrectangle 392,300 632,724 28,28' \
  -fill '#1c4fb8' -draw 'rectangle 432,380 592,400' -draw 'rectangle 432,450 592,470' \
  -draw 'rectangle 432,520 592,540' -draw 'rectangle 432,590 552,610' \
  -fill white \
  -draw 'polygon 352,512 242,432 242,592' -draw 'rectangle 172,492 246,532' \
  -draw 'polygon 672,512 782,432 782,592' -draw 'rectangle 778,492 852,532' \
  "$work/icon_1024.png"

for size in 16 32 64 128 256 512; do
  convert "$work/icon_1024.png" -resize ${size}x${size} "$work/icon_${size}.png"
done

python3 - "$work" app/macos/Vorlane.icns <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
# Element types of the icns format that hold PNG data, with their pixel sizes.
types = [(b'icp4', 16), (b'icp5', 32), (b'ic11', 32), (b'ic12', 64), (b'ic07', 128),
         (b'ic13', 256), (b'ic08', 256), (b'ic14', 512), (b'ic09', 512), (b'ic10', 1024)]
body = b''
for kind, size in types:
    data = open(f'{work}/icon_{size}.png', 'rb').read()
    body += kind + struct.pack('>I', len(data) + 8) + data
open(out, 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
echo "app/macos/Vorlane.icns written"
