#!/usr/bin/python3
"""Writes level-tiles.xpm: the 96 x 24 strip of indicator tiles.

Four 24 x 24 slots side by side:
  slot 0  low    raised tile with a black ring
  slot 1  high   raised tile with a red plus
  slot 2  input  raised tile, plain face
  slot 3  unused, all black (never drawn)

The XPM is the reviewed file the build uses; rerun this script after editing
the tables below and review the diff of the XPM:
  /usr/bin/python3 resources/make-tiles.py
"""

import os

TILE = 24
SLOTS = 4

# key -> (colour, XPM character)
COLOURS = {
    "white": ("#FFFFFF", "w"),
    "light": ("#C6C6C6", "l"),
    "face": ("#848484", "."),
    "dark": ("#424242", "d"),
    "black": ("#000000", "#"),
    "red": ("#FF0000", "r"),
}

# Black runs of the ring, rows 4..11 (inclusive x ranges); rows 12..19
# repeat them in reverse order.
RING_TOP_HALF = [
    (4, [(9, 14)]),
    (5, [(7, 16)]),
    (6, [(6, 17)]),
    (7, [(5, 18)]),
    (8, [(5, 9), (14, 18)]),
    (9, [(4, 8), (15, 19)]),
    (10, [(4, 7), (16, 19)]),
    (11, [(4, 7), (16, 19)]),
]

# The plus: two 4-pixel bars (inclusive ranges).
PLUS_BARS = [
    ((10, 13), (4, 19)),  # vertical:   x range, y range
    ((4, 19), (10, 13)),  # horizontal
]


def frame(x, y):
    """Colour of a pixel of the raised frame and plain face."""
    last = TILE - 1
    for ring in (0, 1):  # outer edge, inner edge
        lo, hi = ring, last - ring
        if x == lo and y == lo:
            return "white"
        if x == hi and y == hi:
            return "black"
        if (x == hi and y == lo) or (x == lo and y == hi):
            return "face"
        if (y == lo and lo < x < hi) or (x == lo and lo < y < hi):
            return "light"
        if (y == hi and lo < x < hi) or (x == hi and lo < y < hi):
            return "dark"
    return "face"


def ring_rows():
    rows = dict(RING_TOP_HALF)
    for y, runs in RING_TOP_HALF:
        rows[TILE - 1 - y] = runs
    return rows


def tile(slot):
    pixels = [[frame(x, y) for x in range(TILE)] for y in range(TILE)]
    if slot == 0:
        for y, runs in ring_rows().items():
            for a, b in runs:
                for x in range(a, b + 1):
                    pixels[y][x] = "black"
    elif slot == 1:
        for (x0, x1), (y0, y1) in PLUS_BARS:
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    pixels[y][x] = "red"
    elif slot == 3:
        pixels = [["black"] * TILE for _ in range(TILE)]
    return pixels


def main():
    tiles = [tile(s) for s in range(SLOTS)]
    used = [k for k in COLOURS if any(k in row for t in tiles for row in t)]
    lines = ["/* XPM */", "static const char *const level_tiles[] = {",
             '"%d %d %d 1",' % (TILE * SLOTS, TILE, len(used))]
    for k in used:
        value, char = COLOURS[k]
        lines.append('"%s c %s",' % (char, value))
    rows = []
    for y in range(TILE):
        rows.append('"' + "".join(COLOURS[t[y][x]][1] for t in tiles for x in range(TILE)) + '"')
    lines.append(",\n".join(rows))
    lines.append("};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "level-tiles.xpm")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
