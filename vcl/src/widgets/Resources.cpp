/*
 * Reads whole files from Qt's resource system, under the ":/" prefix; FindResource reports a
 * failed open as nothing, which LoadResource turns into an exception.
 */
#include "Resources.h"

#include "QtSupport.h"
#include "vcl/SysUtils.h"

#include <QFile>

namespace vcl {

std::optional<std::string> FindResource(std::string_view name)
{
    QFile file(QStringLiteral(":/") + ToQString(std::string(name)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string LoadResource(std::string_view name)
{
    std::optional<std::string> bytes = FindResource(name);
    if (!bytes) throw Exception("Resource " + std::string(name) + " not found");
    // Moves the string out of the optional instead of copying it.
    return std::move(*bytes);
}

}  // namespace vcl
