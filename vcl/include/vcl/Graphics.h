#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QImage;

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
    TColor Color = clWindowText;
    int Style = 0;  // TFontStyle bits

    bool operator==(const TFont&) const = default;
};

// An image in memory, 32-bit RGB with premultiplied alpha. Copies are deep.
class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    ~TBitmap();

    int Width() const;
    int Height() const;
    bool Empty() const;

    // For the layer's bindings.
    const QImage& Image() const { return *image_; }
    void SetImage(const QImage& image);

private:
    std::unique_ptr<QImage> image_;
};

// What an image control shows: its own copy of a bitmap.
class TPicture {
public:
    void Assign(const TBitmap* bitmap);
    const TBitmap& Bitmap() const { return bitmap_; }

    // Told after every Assign.
    std::function<void()> OnChange;

private:
    TBitmap bitmap_;
};

}  // namespace vcl
