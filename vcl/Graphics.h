#pragma once

#include <cstdint>
#include <string>

namespace vcl {

// Colours as the definitions name them: an RGB value, or one of the system
// colours (clBtnFace, clWindowText, ...) resolved through the style's palette.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;

// Looks a colour identifier up ("clBtnFace"); false when it names none.
bool IdentToColor(const std::string& ident, TColor& color);

enum class TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font as the definitions give it. Height < 0 is the character height in
// pixels (the usual form), Height > 0 the cell height.
struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;
    int Charset = 1;  // DEFAULT_CHARSET; kept for the definitions, unused here
    TColor Color = clWindowText;
    int Style = 0;    // TFontStyle bits

    bool operator==(const TFont&) const = default;
};

}  // namespace vcl
