#!/bin/bash
# Regenerates the BMP fixtures and their expected pixels (needs python3-pil and imagemagick).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 13, 7
im = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), ((x * 19) % 256, (y * 37) % 256, ((x + y) * 23) % 256))
im.save('/tmp/qv-bmp-src.png')
im.save('pil-rgb24.bmp')
im.quantize(200).save('pil-p8.bmp')
im.convert('1').save('pil-1bit.bmp')
a = im.convert('RGBA')
a.putalpha(200)
a.save('pil-rgba32.bmp')
g = Image.new('P', (w, h))
g.putpalette([i * 16 for i in range(16) for _ in range(3)])
for y in range(h):
    for x in range(w):
        g.putpixel((x, y), (x + y) % 16)
g.save('/tmp/qv-bmp-p16.png')
PY
convert /tmp/qv-bmp-src.png -colors 60 -compress RLE BMP3:im-rle8.bmp
convert /tmp/qv-bmp-src.png -define bmp:subtype=RGB565 im-rgb565.bmp
convert /tmp/qv-bmp-src.png -define bmp:subtype=RGB555 im-rgb555.bmp
convert /tmp/qv-bmp-src.png -alpha set -channel A -evaluate set 50% \
    -define bmp:subtype=ARGB8888 im-argb32-v5.bmp
convert /tmp/qv-bmp-p16.png -type Palette -colors 16 -depth 4 BMP3:im-4bit.bmp
convert /tmp/qv-bmp-src.png -colors 60 BMP2:im-core8.bmp
convert /tmp/qv-bmp-src.png BMP2:im-core24.bmp
/usr/bin/python3 - <<'PY'
import glob
from PIL import Image
for f in sorted(glob.glob('*.bmp')):
    with Image.open(f) as im:
        open(f[:-4] + '.rgb', 'wb').write(im.convert('RGB').tobytes())
PY
rm -f /tmp/qv-bmp-src.png /tmp/qv-bmp-p16.png
