/*
 * Computes the expected colour of a tile pixel from constant tables. ExpectedPixel lets the slot's
 * glyph, ring or plus, win over the frame and asks FrameColour for the rest. The frame lookup also
 * checks its own table, so a gap or an overlap there fails the running test.
 */
#include "TileDrawing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tiles {

namespace {

struct Span {
    int x0, x1, y0, y1;  // inclusive
    QRgb colour;
};

// One entry per cell of the frame table; each pixel of the tile lies in
// exactly one span.
const std::vector<Span> kFrame = {
    // outer edge
    {1, 22, 0, 0, Light},
    {0, 0, 1, 22, Light},
    {1, 22, 23, 23, Dark},
    {23, 23, 1, 22, Dark},
    // inner edge
    {2, 21, 1, 1, Light},
    {1, 1, 2, 21, Light},
    {2, 21, 22, 22, Dark},
    {22, 22, 2, 21, Dark},
    // corners
    {0, 0, 0, 0, White},
    {1, 1, 1, 1, White},
    {23, 23, 23, 23, Black},
    {22, 22, 22, 22, Black},
    {23, 23, 0, 0, Face},
    {0, 0, 23, 23, Face},
    {22, 22, 1, 1, Face},
    {1, 1, 22, 22, Face},
    // face
    {2, 21, 2, 21, Face},
};

struct Run {
    int x0, x1;
};

struct RingRows {
    std::vector<int> rows;
    std::vector<Run> runs;
};

// Rows mirrored about the middle share their runs: rows 8 and 15 both cover columns 5 to 9 and 14
// to 18, so column 10 there is in the hole.
const std::vector<RingRows> kRing = {
    {{4, 19}, {{9, 14}}},
    {{5, 18}, {{7, 16}}},
    {{6, 17}, {{6, 17}}},
    {{7, 16}, {{5, 18}}},
    {{8, 15}, {{5, 9}, {14, 18}}},
    {{9, 14}, {{4, 8}, {15, 19}}},
    {{10, 11, 12, 13}, {{4, 7}, {16, 19}}},
};

}  // namespace

bool InRing(int x, int y)
{
    for (const RingRows& r : kRing)
        for (int row : r.rows)
            if (row == y)
                for (const Run& run : r.runs)
                    if (x >= run.x0 && x <= run.x1) return true;
    return false;
}

bool InPlus(int x, int y)
{
    // Each bar is 4 pixels thick and 16 long; they overlap in the square from 10 to 13.
    const bool vertical = x >= 10 && x <= 13 && y >= 4 && y <= 19;
    const bool horizontal = x >= 4 && x <= 19 && y >= 10 && y <= 13;
    return vertical || horizontal;
}

static QRgb FrameColour(int x, int y)
{
    int hits = 0;
    QRgb colour = 0;
    for (const Span& s : kFrame) {
        if (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) {
            ++hits;
            colour = s.colour;
        }
    }
    // The failure is not fatal: the caller still gets the last match, or 0 for a gap.
    if (hits != 1) ADD_FAILURE() << "frame table covers (" << x << ", " << y << ") " << hits << " times";
    return colour;
}

QRgb ExpectedPixel(Slot slot, int x, int y)
{
    switch (slot) {
    case Low:
        // A table error under the glyph goes unreported here; Input looks up the frame for every
        // pixel.
        return InRing(x, y) ? Black : FrameColour(x, y);
    case High:
        return InPlus(x, y) ? Red : FrameColour(x, y);
    case Input:
        return FrameColour(x, y);
    case Unused:
        return Black;
    }
    return 0;
}

}  // namespace tiles
