#pragma once

// What the indicator tiles are meant to look like, pixel by pixel, written
// from their drawing tables (not read from the image files).

#include <QRgb>

namespace tiles {

constexpr int Size = 24;

enum Slot { Low = 0, High = 1, Input = 2, Unused = 3 };

constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Light = qRgb(198, 198, 198);
constexpr QRgb Face = qRgb(132, 132, 132);
constexpr QRgb Dark = qRgb(66, 66, 66);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);

bool InRing(int x, int y);
bool InPlus(int x, int y);
// The colour of pixel (x, y), 0 <= x, y < 24, of a slot of the tile strip.
QRgb ExpectedPixel(Slot slot, int x, int y);

}  // namespace tiles
