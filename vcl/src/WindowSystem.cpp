#include "vcl/WindowSystem.h"

#include "QtSupport.h"
#include "WindowSystemProbe.h"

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

// The X connection a successful check opened. Qt opens its own next: one
// closed just before makes the X server take tens of milliseconds to accept
// Qt's, so this one stays open until Qt has connected.
class XProbe {
public:
    ~XProbe() { Close(); }
    void Keep(xcb_connection_t* connection)
    {
        Close();
        connection_ = connection;
    }
    void Close()
    {
        if (connection_ != nullptr) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

XProbe& Probe()
{
    static XProbe probe;
    return probe;
}

std::string Quoted(const QString& text)
{
    return "\"" + FromQString(text) + "\"";
}

// Where Qt looks for platform plugins, in its order.
QStringList PlatformDirectories()
{
    QStringList directories;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) directories << own;
    for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        directories << path + QStringLiteral("/platforms");
    directories << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return directories;
}

// The keys a platform plugin file declares, in lower case; none for any
// other file. Read from the plugin's metadata; nothing is loaded.
QStringList PlatformKeys(const QString& file)
{
    const QJsonObject meta = QPluginLoader(file).metaData();
    if (!meta.value(QStringLiteral("IID"))
             .toString()
             .startsWith(QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
        return {};
    QStringList keys;
    for (const QJsonValue key :
         meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
        keys << key.toString().toLower();
    return keys;
}

// The keys of the platform plugins Qt can find: "xcb", "offscreen", ...
QStringList InstalledPlatforms(const QStringList& directories)
{
    QStringList keys;
    for (const QString& directory : directories) {
        for (const QFileInfo& file : QDir(directory).entryInfoList(QDir::Files))
            keys << PlatformKeys(file.absoluteFilePath());
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// Whether a plugin of that key is installed. Qt names its own plugins after
// their key (libqxcb.so for "xcb"), so that file is taken at its name; the
// plugins' metadata is read only when it is not there. (Qt reads them all as
// it starts; reading them here too would cost every start a JSON
// conversion.)
bool PlatformInstalled(const QString& name, const QStringList& directories)
{
    for (const QString& directory : directories)
        if (QFileInfo::exists(directory + QStringLiteral("/libq") + name + QStringLiteral(".so"))) return true;
    return InstalledPlatforms(directories).contains(name);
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
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return "cannot connect to the X display " + Quoted(QString::fromLocal8Bit(display));
    }
    Probe().Keep(connection);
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

void CloseWindowSystemProbe()
{
    Probe().Close();
}

std::string WindowSystemProblem()
{
    const QStringList directories = PlatformDirectories();
    const bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    std::string problems;
    for (const QString& platform : PlatformsToTry()) {
        // "name:option=value,..." gives the plugin options.
        const QString name = platform.section(QLatin1Char(':'), 0, 0).toLower();
        std::string problem;
        if (!PlatformInstalled(name, directories)) {
            const QStringList installed = InstalledPlatforms(directories);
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
