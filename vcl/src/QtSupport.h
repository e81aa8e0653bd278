#pragma once

// Conversions between the layer's types and Qt's, for the bindings only.

#include "vcl/Graphics.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string>

namespace vcl {

inline QString ToQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text)
{
    return text.toStdString();
}

QFont ToQFont(const TFont& font);
QColor ToQColor(TColor color);

}  // namespace vcl
