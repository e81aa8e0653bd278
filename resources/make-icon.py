#!/usr/bin/python3
"""Writes mainicon.xpm: the 32 x 32 application icon.

A cluster of office towers against a transparent sky, drawn back to front
with the 16 basic colours only.  The XPM is the reviewed file the build
uses; rerun this script after editing it and review the diff of the XPM:
  /usr/bin/python3 resources/make-icon.py
"""

import os

SIZE = 32

# name -> (colour, XPM character); None is the transparent sky.
COLOURS = {
    "sky": ("None", " "),
    "black": ("#000000", "#"),
    "navy": ("#000080", "n"),
    "grey": ("#808080", "g"),
    "silver": ("#C0C0C0", "s"),
    "white": ("#FFFFFF", "w"),
    "blue": ("#0000FF", "b"),
    "yellow": ("#FFFF00", "y"),
}


class Canvas:
    def __init__(self):
        self.px = [["sky"] * SIZE for _ in range(SIZE)]

    def rect(self, x0, y0, x1, y1, colour):
        """Fill the inclusive rectangle x0..x1, y0..y1."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px[y][x] = colour

    def put(self, x, y, colour):
        self.px[y][x] = colour


def draw():
    c = Canvas()

    # Right: navy tower with a stepped crown, a spire and grey window slits.
    c.rect(20, 7, 28, 31, "navy")
    c.rect(22, 5, 26, 6, "navy")
    c.rect(23, 3, 25, 4, "navy")
    c.rect(24, 0, 24, 2, "grey")           # spire
    for y in range(9, 30, 3):
        for x in (21, 23, 25, 27):
            c.rect(x, y, x, y + 1, "grey")

    # Middle: the tallest tower, faced in a navy and silver checker.
    for y in range(2, SIZE):
        for x in range(9, 20):
            c.put(x, y, "navy" if (x + y) % 2 else "silver")
    c.rect(10, 1, 18, 1, "silver")         # roof parapet
    c.rect(12, 28, 16, 31, "yellow")       # lit lobby at its foot

    # Left: silver tower with a white edge, blue windows and a roof unit.
    c.rect(0, 8, 8, 31, "silver")
    c.rect(0, 8, 8, 8, "white")
    c.rect(0, 8, 0, 31, "white")
    c.rect(8, 9, 8, 31, "grey")            # shaded side
    c.rect(3, 7, 5, 7, "grey")
    for y in range(10, 31, 2):
        for x0 in (2, 5):
            c.rect(x0, y, x0 + 1, y, "blue")

    # Bottom right: low white-framed building, black and grey windows.
    c.rect(22, 16, 31, 31, "white")
    for j, y0 in enumerate(range(17, 31, 3)):
        for i, x0 in enumerate(range(23, 31, 3)):
            c.rect(x0, y0, x0 + 1, y0 + 1, "black" if (i + j) % 2 == 0 else "grey")

    return c.px


def main():
    px = draw()
    used = [k for k in COLOURS if any(k in row for row in px)]
    lines = ["/* XPM */", "static const char *const mainicon[] = {",
             '"%d %d %d 1",' % (SIZE, SIZE, len(used))]
    for k in used:
        value, char = COLOURS[k]
        lines.append('"%s c %s",' % (char, value))
    lines.append(",\n".join('"' + "".join(COLOURS[p][1] for p in row) + '"' for row in px))
    lines.append("};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mainicon.xpm")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("transparent pixels:", sum(row.count("sky") for row in px))


if __name__ == "__main__":
    main()
