#pragma once

// How watchdog-set shows a text that did not fit its buffer: cut, and
// marked as the library marks its own.

#include <quarlin/text.h>

#include <cstddef>
#include <string_view>

namespace watchdogset {

inline constexpr std::string_view CutMark = "... (cut off)";

// The text, with CutMark after it when it was cut (Text::truncated()).
template <std::size_t N>
quarlin::Text<N + CutMark.size()> Shown(const quarlin::Text<N>& text)
{
    quarlin::Text<N + CutMark.size()> shown(text.view());
    if (text.truncated()) shown.append(CutMark);
    return shown;
}

}  // namespace watchdogset
