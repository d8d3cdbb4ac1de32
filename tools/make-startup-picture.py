#!/usr/bin/env python3
"""Draws data/startup.png, the picture delivery shows while it starts: an evening sky over
a stack of pages, with a thin frame. Pure Python, so it needs nothing to be installed."""
import math
import struct
import sys
import zlib

W, H = 320, 160


def pixel(x, y):
    # Sky: deep teal at the top to a warm orange at the horizon.
    t = y / (H - 1)
    r = int(20 + 200 * t ** 1.6)
    g = int(60 + 90 * t)
    b = int(110 - 60 * t)
    # The sun, half behind the pages.
    dx, dy = x - 228, y - 92
    d = math.hypot(dx, dy)
    if d < 34:
        r, g, b = 255, 226, 140
    elif d < 38:
        k = (d - 34) / 4
        r = int(255 * (1 - k) + r * k)
        g = int(226 * (1 - k) + g * k)
        b = int(140 * (1 - k) + b * k)
    # Three pages, each a little higher and further left than the one in front of it.
    for i, (left, top) in enumerate(((40, 70), (58, 82), (76, 94))):
        right, bottom = left + 120, top + 60
        if left <= x < right and top <= y < bottom:
            shade = 200 + 20 * i
            r, g, b = shade, shade, shade + 10 if shade < 245 else 255
            # Lines of text on the front page.
            if i == 2 and (y - top) % 9 in (5, 6) and left + 10 <= x < right - 10 - (y % 3) * 12:
                r, g, b = 90, 100, 120
            if x in (left, right - 1) or y in (top, bottom - 1):
                r, g, b = 60, 60, 70
    # A thin frame round the picture.
    if x in (0, W - 1) or y in (0, H - 1):
        r, g, b = 30, 30, 40
    return bytes((max(0, min(255, r)), max(0, min(255, g)), max(0, min(255, b))))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(W)) for y in range(H))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/startup.png")
