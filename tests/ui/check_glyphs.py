#!/usr/bin/python3
"""check_glyphs.py OUTDIR DESCRIPTION: checks the glyphs glyphrender wrote into OUTDIR.

Every glyph the crash reporter uses must be there with its size; each BMP must be what Python's
imaging library reads as an N x N bitmap with the same pixels (so rows are stored bottom-up as
the header says), 54 + 4 N N bytes (40 + 4 N N once the resource compiler drops the file
header), with a transparent, white-stored ground and anti-aliased edges; Glyphs.rc must name
each of them as a bitmap resource."""
import struct
import sys
from pathlib import Path

from PIL import Image

EXPECTED = {"BVISEND": 16, "BVISAVE": 16, "BVIPRINT": 16, "BVISHOW": 16, "BVICONTINUE": 16,
            "BVIRESTART": 16, "BVICLOSE": 16, "BVICANTCONTINUE": 16, "BVIBIG": 32,
            "BVIPLWAIT": 32, "BVISEND32": 32}


def check(out: Path, name: str, n: int) -> list[str]:
    problems = []
    data = (out / f"{name}.bmp").read_bytes()
    if len(data) != 14 + 40 + 4 * n * n:
        return [f"{name}: {len(data)} bytes, not {14 + 40 + 4 * n * n}"]
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    if (size, width, height, planes, bits, compression) != (40, n, n, 1, 32, 0):
        problems.append(f"{name}: header {size, width, height, planes, bits, compression}")
    image = Image.open(out / f"{name}.bmp")
    if image.size != (n, n):
        problems.append(f"{name}: PIL reads {image.size}")
    rgb = image.convert("RGB")
    partly = fully = 0
    for y in range(n):
        for x in range(n):
            offset = 54 + 4 * ((n - 1 - y) * n + x)
            b, g, r, a = data[offset:offset + 4]
            if rgb.getpixel((x, y)) != (r, g, b):
                problems.append(f"{name}: pixel {x},{y} PIL {rgb.getpixel((x, y))} file {(r, g, b)}")
                return problems
            if a == 0 and (r, g, b) != (255, 255, 255):
                problems.append(f"{name}: transparent pixel {x},{y} is not stored white")
            partly += 0 < a < 255
            fully += a == 255
    # The ground shows around the picture: at least three corners are (nearly) clear (a handle or
    # an arrow may reach into the fourth).
    clear = sum(data[54 + 4 * ((n - 1 - y) * n + x) + 3] <= 64
                for x, y in ((0, 0), (n - 1, 0), (0, n - 1), (n - 1, n - 1)))
    if clear < 3:
        problems.append(f"{name}: only {clear} corners are transparent")
    if partly < n // 2 or fully < n * n // 8:
        problems.append(f"{name}: {partly} edge pixels, {fully} opaque: not an anti-aliased glyph")
    return problems


def main() -> int:
    out = Path(sys.argv[1])
    problems = []
    rc = (out / "Glyphs.rc").read_text()
    for name, n in EXPECTED.items():
        if f'{name} BITMAP "' not in rc:
            problems.append(f"Glyphs.rc lacks {name}")
        problems += check(out, name, n)
    Image.open(out / "glyphs-preview.png").verify()
    for p in problems:
        print(p)
    print(f"{len(EXPECTED)} glyphs checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
