#!/usr/bin/env python3
"""Draws the application icon, a bell, and writes it as res/kestrelvane.ico.

One 32 x 32 image, 32 bits per pixel, in the plain bitmap form (header,
bottom-up BGRA rows, then the 1-bit AND mask). Run it again to redraw:
    python3 scripts/make_icon.py res/kestrelvane.ico
"""
import math
import struct
import sys

SIZE = 32
GOLD = (232, 176, 40)
GOLD_DARK = (150, 100, 20)
CLAPPER = (90, 60, 20)
SHINE = (255, 236, 160)


def bell_pixel(x, y):
    """Colour (r, g, b) of the pixel at column x, row y (top row 0), or None."""
    cx = 15.5
    dx = x - cx
    # Knob on top.
    if math.hypot(dx, y - 4.5) <= 2.2:
        return GOLD_DARK
    # Body: a dome from row 6 widening to a flared rim at row 24.
    if 6 <= y <= 24:
        t = (y - 6) / 18.0
        half = 5.5 + 4.0 * t + 4.5 * t ** 4
        if abs(dx) <= half:
            if abs(dx) > half - 1.2 or y == 24:
                return GOLD_DARK
            if -half + 2 <= dx <= -half + 3.5 and y < 21:
                return SHINE
            return GOLD
    # Clapper below the rim.
    if math.hypot(dx, y - 26.5) <= 2.5:
        return CLAPPER
    return None


def build_icon():
    colour_rows = []
    mask_rows = []
    for y in reversed(range(SIZE)):           # bitmaps are stored bottom-up
        row = bytearray()
        mask = 0
        for x in range(SIZE):
            colour = bell_pixel(x, y)
            if colour is None:
                row += b"\0\0\0\0"
                mask |= 1 << (SIZE - 1 - x)    # transparent
            else:
                r, g, b = colour
                row += bytes((b, g, r, 255))
        colour_rows.append(bytes(row))
        mask_rows.append(struct.pack(">I", mask))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         SIZE * SIZE * 4 + SIZE * 4, 0, 0, 0, 0)
    image = header + b"".join(colour_rows) + b"".join(mask_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


USAGE = "usage: scripts/make_icon.py [ICO]: writes the icon to ICO (by default res/kestrelvane.ico)"


if __name__ == "__main__":
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        sys.exit(0)
    if len(sys.argv) > 2 or sys.argv[1:2] and sys.argv[1].startswith("-"):
        print(f"make_icon.py: it takes one ICO at most: {' '.join(sys.argv[1:])}\n{USAGE}", file=sys.stderr)
        sys.exit(2)
    with open(sys.argv[1] if len(sys.argv) > 1 else "res/kestrelvane.ico", "wb") as f:
        f.write(build_icon())
