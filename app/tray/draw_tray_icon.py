#!/usr/bin/env python3
"""Draws the panel mark, tray_icon.png beside this script: a "d." in one neutral grey.

    python3 app/tray/draw_tray_icon.py [OUT.png]

The mark keeps to the left and the bottom of the square: while recording, or when
something needs the user, the tray paints its badge, a disc of radius 0.2 W about
(0.8 W, 0.2 W), over the top-right corner, and the stem of the "d" stays clear of it
(with a pixel to spare) at every panel size from 16 px up. The shapes sit on the
16 px grid (one unit is W / 16), so the stem and the dot are crisp at 16, 32 and 64 px.

One tone for light and dark panels alike: its contrast is about 3.5:1 against both a
light (#f6f5f4) and a dark (#303030) panel, and 5.5:1 against black. The picture is
not recoloured by the panel, so the badge keeps its own colours.

Only the standard library: the output is the same bytes on every run.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 64
TONE = (132, 132, 132)
SAMPLES = 16  # per pixel and axis

U = SIZE / 16  # one unit of the 16 px grid

# The "d": a ring (the bowl) whose right side is the stem, the stem with a round top,
# and the full stop on the baseline. In grid units.
BOWL = (4.0, 11.0, 4.0, 2.0)  # centre x, centre y, outer and inner radius
STEM = (6.0, 8.0, 2.0, 15.0)  # left, right, top (round cap), bottom
DOT = (10.5, 13.5, 1.5)  # centre x, centre y, radius


def inside(x: float, y: float) -> bool:
    """Whether the point (grid units) is ink."""
    cx, cy, outer, inner = BOWL
    d = math.hypot(x - cx, y - cy)
    if inner <= d <= outer:
        return True
    left, right, top, bottom = STEM
    cap = (right - left) / 2
    if left <= x <= right and top + cap <= y <= bottom:
        return True
    if math.hypot(x - (left + cap), y - (top + cap)) <= cap:
        return True
    dx, dy, dr = DOT
    return math.hypot(x - dx, y - dy) <= dr


def coverage(col: int, row: int) -> float:
    hits = 0
    for i in range(SAMPLES):
        y = (row + (i + 0.5) / SAMPLES) / U
        for j in range(SAMPLES):
            if inside((col + (j + 0.5) / SAMPLES) / U, y):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def png(width: int, height: int, rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + rgba[r * width * 4:(r + 1) * width * 4] for r in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("tray_icon.png")
    pixels = bytearray()
    for row in range(SIZE):
        for col in range(SIZE):
            alpha = round(coverage(col, row) * 255)
            pixels += bytes(TONE + (alpha,)) if alpha else b"\0\0\0\0"
    out.write_bytes(png(SIZE, SIZE, bytes(pixels)))


if __name__ == "__main__":
    main()
