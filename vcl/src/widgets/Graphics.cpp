#include "vcl/Graphics.h"
#include "QtSupport.h"
#include "platform/Fonts.h"
#include "vcl/ImageResource.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <utility>

namespace vcl {

namespace {

constexpr std::pair<const char*, TColor> kColors[] = {
    {"clBlack", 0x000000},    {"clMaroon", 0x000080},  {"clGreen", 0x008000},          {"clOlive", 0x008080},
    {"clNavy", 0x800000},     {"clPurple", 0x800080},  {"clTeal", 0x808000},           {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},   {"clRed", 0x0000FF},     {"clLime", 0x00FF00},           {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},     {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},           {"clWhite", 0xFFFFFF},
    {"clBtnFace", clBtnFace}, {"clWindow", clWindow},  {"clWindowText", clWindowText},
};

}  // namespace

bool IdentToColor(const std::string& ident, TColor& color)
{
    for (const auto& [name, value] : kColors) {
        if (ident == name) {
            color = value;
            return true;
        }
    }
    return false;
}

std::optional<QPalette::ColorRole> SystemColorRole(TColor color)
{
    // What Qt paints where the original platform paints these: clBtnFace is
    // the face of forms and group boxes, which Qt fills with the Window role
    // (its Button role is the face of push buttons alone).
    switch (color) {
    case clBtnFace:
        return QPalette::Window;
    case clWindow:
        return QPalette::Base;
    case clWindowText:
        return QPalette::WindowText;
    default:
        return std::nullopt;
    }
}

QColor ToQColor(TColor color)
{
    if ((color & clSystemColor) == clSystemColor)
        return QApplication::palette().color(SystemColorRole(color).value_or(QPalette::WindowText));
    // Colours are stored as the original platform does: blue in the high byte.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font)
{
    // Qt draws a bitmap-only face's strikes unscaled: on a screen scaled by
    // anything but 1 its glyphs would keep the design's size while the
    // layout grows, so the scalable face standing in for it is drawn there.
    QString family = ToQString(font.Name);
    if (qApp != nullptr && qApp->devicePixelRatio() != 1.0) {
        if (const std::optional<std::string> standIn = fonts::BitmapFaceStandIn(font.Name))
            family = ToQString(*standIn);
    }
    QFont q(family);
    // A missing face falls back to the desktop's sans-serif. A hint, not a
    // second family: a list of families makes Qt query fontconfig's
    // fallbacks for every font it loads, needed or not.
    q.setStyleHint(QFont::SansSerif);
    q.setPixelSize(font.Height < 0 ? -font.Height : (font.Height > 0 ? font.Height : 11));
    q.setBold(font.Style & static_cast<int>(TFontStyle::fsBold));
    q.setItalic(font.Style & static_cast<int>(TFontStyle::fsItalic));
    q.setUnderline(font.Style & static_cast<int>(TFontStyle::fsUnderline));
    q.setStrikeOut(font.Style & static_cast<int>(TFontStyle::fsStrikeOut));
    return q;
}

QImage ToQImage(const TImageResource& image)
{
    return QImage(reinterpret_cast<const uchar*>(image.Pixels()), image.Width(), image.Height(), image.Width() * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

TBitmap::TBitmap() : image_(std::make_unique<QImage>()) {}
TBitmap::TBitmap(const TBitmap& other) : image_(std::make_unique<QImage>(other.image_->copy())) {}
TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this != &other) *image_ = other.image_->copy();
    return *this;
}
TBitmap::~TBitmap() = default;

int TBitmap::Width() const
{
    return image_->width();
}

int TBitmap::Height() const
{
    return image_->height();
}

bool TBitmap::Empty() const
{
    return image_->isNull();
}

void TBitmap::SetImage(const QImage& image)
{
    // Premultiplied, as the painter draws it without a conversion.
    *image_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TPicture::Assign(const TBitmap* bitmap)
{
    bitmap_ = bitmap != nullptr ? *bitmap : TBitmap();
    if (OnChange) OnChange();
}

}  // namespace vcl
