#pragma once

// Conversions between the layer's types and Qt's, for the bindings only.

#include "vcl/Graphics.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>

namespace vcl {

class TImageResource;

inline QString ToQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text)
{
    return text.toStdString();
}

QFont ToQFont(const TFont& font);
// The palette role of a system colour; none for an RGB colour.
std::optional<QPalette::ColorRole> SystemColorRole(TColor color);
// The colour as the application's palette resolves it now.
QColor ToQColor(TColor color);
// The compiled-in pixels as they are, read-only: a change copies them first.
QImage ToQImage(const TImageResource& image);

}  // namespace vcl
