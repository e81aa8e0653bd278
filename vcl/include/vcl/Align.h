#pragma once

// Docking as a pure computation: where each child of a container goes for its
// Align value. No widgets here, so the rules can be tested on their own; the
// controls layer applies the result.

#include <vector>

namespace vcl {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct DockChild {
    TAlign Align = TAlign::alNone;
    TRect Bounds;
};

// New bounds of each child, in the order given. Children with alNone keep
// theirs. Docked strips never shrink: an area too small for them is treated as
// just large enough (the container scrolls), and the client child gets 0.
std::vector<TRect> AlignControls(const TRect& client, const std::vector<DockChild>& children);

// Total height of the top- and bottom-docked children (vertical) or width of
// the left- and right-docked ones: the container's automatic scroll range.
int DockedExtent(const std::vector<DockChild>& children, bool vertical);

}  // namespace vcl
