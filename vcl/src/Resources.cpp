/*
 * Reads a file compiled into the program as a Qt resource, found under ":/" plus its name, and
 * returns its bytes as a string.
 */
#include "Resources.h"

#include "QtSupport.h"
#include "vcl/SysUtils.h"

#include <QFile>

namespace vcl {

std::string LoadResource(std::string_view name)
{
    QFile file(QStringLiteral(":/") + ToQString(std::string(name)));
    if (!file.open(QIODevice::ReadOnly)) throw Exception("Resource " + std::string(name) + " not found");
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace vcl
