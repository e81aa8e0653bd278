/*
 * Computes where docked children go inside a client rectangle, without touching a control.
 * AlignControls takes strips off the remaining area in a fixed order, top, bottom, left, right,
 * and gives the rest to the alClient children; each result stands at the index of its child.
 * Extent adds up the docked sizes, for the layout and for DockedExtent alike.
 */
#include "vcl/Align.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vcl {

namespace {

// Sums and positions are computed in 64 bits and saturated on the way out, so
// absurd sizes cannot overflow.
using Wide = std::int64_t;

int Saturate(Wide v)
{
    return static_cast<int>(std::clamp<Wide>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A negative size counts as zero, so a strip never makes the remaining area grow.
Wide Size(int v)
{
    return v < 0 ? 0 : v;
}

TRect Rect(Wide left, Wide top, Wide width, Wide height)
{
    return {Saturate(left), Saturate(top), Saturate(width), Saturate(height)};
}

Wide Extent(const std::vector<DockChild>& children, bool vertical)
{
    Wide sum = 0;
    for (const DockChild& c : children) {
        if (vertical && (c.Align == TAlign::alTop || c.Align == TAlign::alBottom)) sum += Size(c.Bounds.Height);
        if (!vertical && (c.Align == TAlign::alLeft || c.Align == TAlign::alRight)) sum += Size(c.Bounds.Width);
    }
    return sum;
}

// Indices of the children docked to one side, nearest to that side first;
// ties keep the given order.
template <typename Nearer>
std::vector<std::size_t> Side(const std::vector<DockChild>& children, TAlign align, Nearer nearer)
{
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].Align == align) idx.push_back(i);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return nearer(children[a].Bounds, children[b].Bounds); });
    return idx;
}

}  // namespace

std::vector<TRect> AlignControls(const TRect& client, const std::vector<DockChild>& children)
{
    std::vector<TRect> out;
    out.reserve(children.size());
    // Children with another alignment keep these bounds.
    for (const DockChild& c : children) out.push_back(c.Bounds);

    // The remaining area, shrunk side by side.
    Wide left = client.Left;
    Wide top = client.Top;
    // The area grows until the docked children fit, so it never gets a negative size and opposite
    // sides do not overlap: with a client width of 100, a left child of 80 and a right one of 50
    // it is 130 wide, and the right child starts at 80.
    Wide right = left + std::max(Size(client.Width), Extent(children, false));
    Wide bottom = top + std::max(Size(client.Height), Extent(children, true));

    auto bottomEdge = [](const TRect& r) { return Wide{r.Top} + r.Height; };
    auto rightEdge = [](const TRect& r) { return Wide{r.Left} + r.Width; };

    for (std::size_t i : Side(children, TAlign::alTop, [](const TRect&a, const TRect&b) { return a.Top < b.Top; })) {
        const Wide h = Size(children[i].Bounds.Height);
        out[i] = Rect(left, top, right - left, h);
        top += h;
    }
    for (std::size_t i : Side(children, TAlign::alBottom,
                              [&](const TRect&a, const TRect&b) { return bottomEdge(a) > bottomEdge(b); })) {
        const Wide h = Size(children[i].Bounds.Height);
        // The edge moves first, because the rectangle is given by its top.
        bottom -= h;
        out[i] = Rect(left, bottom, right - left, h);
    }
    // The side strips fit between top and bottom: in a height of 100 with a top child of 20, a
    // left child starts at 20 and is 80 high.
    for (std::size_t i : Side(children, TAlign::alLeft, [](const TRect&a, const TRect&b) { return a.Left < b.Left; })) {
        const Wide w = Size(children[i].Bounds.Width);
        out[i] = Rect(left, top, w, bottom - top);
        left += w;
    }
    for (std::size_t i :
         Side(children, TAlign::alRight, [&](const TRect&a, const TRect&b) { return rightEdge(a) > rightEdge(b); })) {
        const Wide w = Size(children[i].Bounds.Width);
        right -= w;
        out[i] = Rect(right, top, w, bottom - top);
    }
    // Several alClient children get the same rectangle.
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].Align == TAlign::alClient) out[i] = Rect(left, top, right - left, bottom - top);
    return out;
}

int DockedExtent(const std::vector<DockChild>& children, bool vertical)
{
    return Saturate(Extent(children, vertical));
}

}  // namespace vcl
