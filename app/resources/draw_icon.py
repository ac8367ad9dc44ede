#!/usr/bin/env python3
"""Draws the window icon, icon.png: a 256 x 256 RGBA picture of the program's mark
(a ring with a tail, a "Q", holding three layer bars stacked like a printed part) in the accent orange
(242, 118, 58) on a transparent background. Standard library only (zlib, struct).

Usage: draw_icon.py [OUTPUT]   (default: icon.png beside this script)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for antialiased edges
ACCENT = (242, 118, 58)


def capsule(px, py, ax, ay, bx, by, radius):
    """Signed distance to a segment from (ax, ay) to (bx, by) with round ends."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) - radius


def inside(x, y):
    cx, cy = 120.0, 120.0
    r = math.hypot(x - cx, y - cy)
    if 78.0 <= r <= 104.0:  # the ring
        return True
    if capsule(x, y, 150.0, 150.0, 210.0, 210.0, 13.0) <= 0.0:  # the tail, through the ring
        return True
    # Three layer bars stacked like a printed part, widest at the bottom.
    for bar_y, half in ((82.0, 8.0), (104.0, 22.0), (126.0, 36.0)):
        if capsule(x, y, cx - 16.0 - half, bar_y, cx - 16.0 + half, bar_y, 8.0) <= 0.0:
            return True
    return False


def pixels():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter type None
        for px in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if inside(px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                        hits += 1
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(ACCENT + (alpha,)) if alpha else bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png")
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
