#include "vcl/WindowSystem.h"

#include "QtSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vcl {

namespace {

std::string Quoted(const QString& text)
{
    return "\"" + FromQString(text) + "\"";
}

// The keys of the platform plugins Qt can find, in lower case: "xcb",
// "offscreen", ... Read from the plugins' metadata; nothing is loaded.
QStringList InstalledPlatforms()
{
    QStringList directories;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) directories << own;
    for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        directories << path + QStringLiteral("/platforms");
    directories << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");

    QStringList keys;
    for (const QString& directory : directories) {
        for (const QFileInfo& file : QDir(directory).entryInfoList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            if (!meta.value(QStringLiteral("IID"))
                     .toString()
                     .startsWith(QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            for (const QJsonValue key :
                 meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
                keys << key.toString().toLower();
        }
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// The platforms Qt tries, in order, as it chooses them. Qt as Debian builds
// it defaults to xcb, and prefers Wayland in a Wayland session other than
// GNOME's.
QStringList PlatformsToTry()
{
    if (const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM"); !chosen.isEmpty())
        return chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString desktops =
        (qEnvironmentVariable("XDG_CURRENT_DESKTOP") + qEnvironmentVariable("XDG_SESSION_DESKTOP")).toLower();
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") &&
        !desktops.contains(QStringLiteral("gnome")))
        return {QStringLiteral("wayland"), QStringLiteral("xcb")};
    return {QStringLiteral("xcb")};
}

std::string X11Problem()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return "DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return "cannot connect to the X display " + Quoted(QString::fromLocal8Bit(display));
    return {};
}

std::string WaylandProblem()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return {};  // handed over already open
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty()) name = QStringLiteral("wayland-0");
    QString path = name;
    if (!QDir::isAbsolutePath(name)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return "XDG_RUNTIME_DIR is not set, so there is no Wayland display";
        path = runtime + QLatin1Char('/') + name;
    }
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool connected = false;
    if (static_cast<std::size_t>(file.size()) < sizeof address.sun_path) {
        std::memcpy(address.sun_path, file.constData(), static_cast<std::size_t>(file.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
    }
    if (!connected) return "cannot connect to the Wayland display " + Quoted(path);
    return {};
}

}  // namespace

std::string WindowSystemProblem()
{
    const QStringList installed = InstalledPlatforms();
    const bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    std::string problems;
    for (const QString& platform : PlatformsToTry()) {
        // "name:option=value,..." gives the plugin options.
        const QString name = platform.section(QLatin1Char(':'), 0, 0).toLower();
        std::string problem;
        if (!installed.contains(name)) {
            problem = (chosen ? "QT_QPA_PLATFORM=" + Quoted(platform) + " names" : "there is") +
                      " no installed Qt platform plugin" + (chosen ? "" : " " + Quoted(name)) + "; installed: " +
                      FromQString(installed.isEmpty() ? QStringLiteral("none") : installed.join(", "));
        } else if (name == QStringLiteral("xcb")) {
            problem = X11Problem();
        } else if (name.startsWith(QStringLiteral("wayland"))) {
            problem = WaylandProblem();
        }
        // Any other platform (offscreen, vnc, ...) is taken to work once installed.
        if (problem.empty()) return {};
        problems += (problems.empty() ? "" : "; ") + problem;
    }
    return problems.empty() ? "QT_QPA_PLATFORM names no platform" : problems;
}

}  // namespace vcl
