#include "vcl/WindowSystem.h"

#include "WindowSystemProbe.h"
#include "model/Quoted.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>

#include <xcb/xcb.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

std::string& Checked()
{
    static std::string platform;
    return platform;
}

std::string Quoted(const QString& text)
{
    return vcl::Quoted(text.toStdString());
}

std::string ErrorText(int error)
{
    return std::strerror(error);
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
// their key (libqxcb.so for "xcb"; libqwayland-generic.so for "wayland"), so
// that file is taken at its name; the plugins' metadata is read only when it
// is not there. (Qt reads them all as it starts; reading them here too would
// cost every start a JSON conversion.)
bool PlatformInstalled(const QString& name, const QStringList& directories)
{
    const QString file = name == QStringLiteral("wayland") ? QStringLiteral("wayland-generic") : name;
    for (const QString& directory : directories)
        if (QFileInfo::exists(directory + QStringLiteral("/libq") + file + QStringLiteral(".so"))) return true;
    return InstalledPlatforms(directories).contains(name);
}

std::string NotInstalled(const QString& platform, const QStringList& directories)
{
    const QStringList installed = InstalledPlatforms(directories);
    return "QT_QPA_PLATFORM=" + Quoted(platform) + " names no installed Qt platform plugin; installed: " +
           (installed.isEmpty() ? QStringLiteral("none") : installed.join(", ")).toStdString();
}

// The platforms Qt 6.4 tries without QT_QPA_PLATFORM, in its order: Wayland
// first once WAYLAND_DISPLAY is set (even to nothing) or the session says it
// is one, whatever the desktop; X in any case.
QStringList SessionPlatforms()
{
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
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

// A connection handed over by whoever started the program: libwayland takes
// WAYLAND_SOCKET, whenever it is set, as the number of an open socket, and
// then looks no further.
std::string HandedOverProblem()
{
    const QByteArray value = qgetenv("WAYLAND_SOCKET");
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value.constData(), &end, 10);
    struct stat status {};
    const bool socket = errno == 0 && end != value.constData() && *end == '\0' && fd >= 0 && fd <= INT_MAX &&
                        ::fstat(static_cast<int>(fd), &status) == 0 && S_ISSOCK(status.st_mode);
    if (socket) return {};
    return "WAYLAND_SOCKET=" + Quoted(QString::fromLocal8Bit(value)) + " names no open socket";
}

// Where libwayland connects: the socket handed over in WAYLAND_SOCKET, or
// WAYLAND_DISPLAY, or wayland-0 without it, in XDG_RUNTIME_DIR unless the
// name is a path.
std::string WaylandProblem()
{
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET")) return HandedOverProblem();
    const bool named = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    const QString name = named ? qEnvironmentVariable("WAYLAND_DISPLAY") : QStringLiteral("wayland-0");
    if (name.isEmpty()) return "WAYLAND_DISPLAY is set to nothing";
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
    if (connected) return {};
    return (named ? "cannot connect to the Wayland display "
                  : "WAYLAND_DISPLAY is not set and no Wayland display is at ") +
           Quoted(path);
}

// The value of a platform option "key=value" ("linuxfb:fb=/dev/fb1:size=...").
QString Option(const QStringList& options, const QString& key)
{
    for (const QString& option : options)
        if (option.startsWith(key + QLatin1Char('='))) return option.mid(key.size() + 1);
    return {};
}

// linuxfb, and eglfs without a device integration, draw to a framebuffer
// device: one that opens, and answers for its screen.
std::string FramebufferProblem(QString device)
{
    if (device.isEmpty()) {
        device = QStringLiteral("/dev/fb0");
        if (!QFileInfo::exists(device) && QFileInfo::exists(QStringLiteral("/dev/graphics/fb0")))
            device = QStringLiteral("/dev/graphics/fb0");
    }
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open the framebuffer device " + Quoted(device) + ": " + ErrorText(errno);
    fb_fix_screeninfo fixed{};
    fb_var_screeninfo variable{};
    const bool screen =
        ::ioctl(fd, FBIOGET_FSCREENINFO, &fixed) == 0 && ::ioctl(fd, FBIOGET_VSCREENINFO, &variable) == 0;
    const int error = errno;
    ::close(fd);
    if (!screen) return Quoted(device) + " is no framebuffer device: " + ErrorText(error);
    return {};
}

// eglfs's KMS integrations, and linuxfb with QT_QPA_FB_DRM, open a DRM
// device: the one the KMS configuration names, or the first of /dev/dri.
std::string DrmProblem()
{
    QStringList devices;
    if (const QString config = qEnvironmentVariable("QT_QPA_EGLFS_KMS_CONFIG"); !config.isEmpty()) {
        // Qt ignores a configuration it cannot read, as this does.
        QFile file(config);
        if (file.open(QIODevice::ReadOnly)) {
            const QString device =
                QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("device")).toString();
            if (!device.isEmpty()) devices << device;
        }
    }
    if (devices.isEmpty()) {
        const QDir dri(QStringLiteral("/dev/dri"));
        for (const QString& card : dri.entryList({QStringLiteral("card*")}, QDir::System | QDir::Files, QDir::Name))
            devices << dri.filePath(card);
    }
    if (devices.isEmpty()) return "there is no DRM device in /dev/dri";
    std::string problems;
    for (const QString& device : devices) {
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return {};
        }
        problems +=
            (problems.empty() ? "" : "; ") + ("cannot open the DRM device " + Quoted(device) + ": ") + ErrorText(errno);
    }
    return problems;
}

std::string EglfsProblem()
{
    const QString integration = qEnvironmentVariable("QT_QPA_EGLFS_INTEGRATION");
    if (integration == QStringLiteral("eglfs_x11")) return X11Problem();
    if (integration == QStringLiteral("none")) {
        return FramebufferProblem(qEnvironmentVariable("QT_QPA_EGLFS_FB"));
    }
    if (integration.isEmpty() || integration.startsWith(QStringLiteral("eglfs_kms"))) return DrmProblem();
    return {};  // another device integration (eglfs_emu, a vendor's) is taken to work
}

// minimalegl draws to a window surface on EGL's default display for the
// native window 0, which only some drivers offer (none of Mesa's). EGL is
// loaded here for this question only: the program links none, and the few
// declarations it needs are EGL's stable ABI.
std::string MinimalEglProblem()
{
    using Display = void*;
    using Config = void*;
    using Surface = void*;
    using Int = std::int32_t;
    using Boolean = unsigned;
    constexpr Int kSurfaceType = 0x3033, kWindowBit = 0x0004, kNone = 0x3038;
    void* library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("there is no EGL library: ") + ::dlerror();
    // EGL stays loaded: its drivers do not all survive being unloaded.
    const auto getDisplay = reinterpret_cast<Display (*)(void*)>(::dlsym(library, "eglGetDisplay"));
    const auto initialize = reinterpret_cast<Boolean (*)(Display, Int*, Int*)>(::dlsym(library, "eglInitialize"));
    const auto chooseConfig =
        reinterpret_cast<Boolean (*)(Display, const Int*, Config*, Int, Int*)>(::dlsym(library, "eglChooseConfig"));
    const auto createSurface = reinterpret_cast<Surface (*)(Display, Config, std::uintptr_t, const Int*)>(
        ::dlsym(library, "eglCreateWindowSurface"));
    const auto destroySurface = reinterpret_cast<Boolean (*)(Display, Surface)>(::dlsym(library, "eglDestroySurface"));
    const auto terminate = reinterpret_cast<Boolean (*)(Display)>(::dlsym(library, "eglTerminate"));
    const auto getError = reinterpret_cast<Int (*)()>(::dlsym(library, "eglGetError"));
    if (!getDisplay || !initialize || !chooseConfig || !createSurface || !destroySurface || !terminate || !getError)
        return "the EGL library lacks EGL 1.4's functions";
    const auto errorText = [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(getError()));
        return std::string(" (EGL error ") + hex + ")";
    };
    Display display = getDisplay(nullptr);
    if (display == nullptr) return "EGL has no default display" + errorText();
    if (!initialize(display, nullptr, nullptr)) return "EGL cannot initialise its default display" + errorText();
    const Int attributes[] = {kSurfaceType, kWindowBit, kNone};
    Config config = nullptr;
    Int count = 0;
    std::string problem;
    if (!chooseConfig(display, attributes, &config, 1, &count) || count < 1) {
        problem = "EGL's default display has no configuration for windows" + errorText();
    } else if (Surface surface = createSurface(display, config, 0, nullptr); surface == nullptr) {
        problem = "EGL's default display cannot make a window surface without a window system" + errorText();
    } else {
        destroySurface(display, surface);
    }
    terminate(display);
    return problem;
}

// Empty when the platform ("name:option=value:...") can open a window here.
std::string PlatformProblem(const QString& platform)
{
    const QStringList parts = platform.split(QLatin1Char(':'));
    const QString name = parts.first().toLower();
    const QStringList options = parts.mid(1);
    if (name == QStringLiteral("xcb")) return X11Problem();
    if (name.startsWith(QStringLiteral("wayland"))) return WaylandProblem();
    if (name == QStringLiteral("linuxfb"))
        return qEnvironmentVariableIntValue("QT_QPA_FB_DRM") != 0
                   ? DrmProblem()
                   : FramebufferProblem(Option(options, QStringLiteral("fb")));
    if (name == QStringLiteral("eglfs")) return EglfsProblem();
    if (name == QStringLiteral("minimalegl")) return MinimalEglProblem();
    return {};  // any other (offscreen, minimal, vnc, ...) needs no device
}

// Qt's own choice without QT_QPA_PLATFORM, then a display it would not try.
WindowSystemCheck SessionCheck(const QStringList& directories)
{
    QStringList platforms = SessionPlatforms();
    for (const QString& other : {QStringLiteral("wayland"), QStringLiteral("xcb")})
        if (!platforms.contains(other)) platforms << other;
    WindowSystemCheck check;
    for (const QString& platform : platforms) {
        std::string problem = PlatformProblem(platform);
        if (problem.empty() && !PlatformInstalled(platform, directories)) {
            // A display without Qt's plugin for it: no use to this program.
            check.displayReachable = true;
            problem = "there is a" + std::string(platform == QStringLiteral("xcb") ? "n X" : " Wayland") +
                      " display, but no Qt platform plugin " + Quoted(platform) + " for it" +
                      (platform == QStringLiteral("wayland") ? " (package qt6-wayland)" : "");
            if (platform == QStringLiteral("xcb")) Probe().Close();
        }
        if (problem.empty()) {
            check.platform = platform.toStdString();
            check.displayReachable = true;
            if (platform != QStringLiteral("xcb")) Probe().Close();
            return check;
        }
        check.problem += (check.problem.empty() ? "" : "; ") + problem;
    }
    return check;
}

WindowSystemCheck Check()
{
    const QStringList directories = PlatformDirectories();
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (chosen.isEmpty()) return SessionCheck(directories);
    WindowSystemCheck check;
    for (const QString& platform : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = platform.section(QLatin1Char(':'), 0, 0).toLower();
        const std::string problem =
            PlatformInstalled(name, directories) ? PlatformProblem(platform) : NotInstalled(platform, directories);
        if (problem.empty()) {
            check.platform = platform.toStdString();
            return check;
        }
        check.problem +=
            (check.problem.empty() ? "" : "; ") + (problem.starts_with("QT_QPA_PLATFORM=")
                                                       ? problem
                                                       : "QT_QPA_PLATFORM=" + Quoted(platform) + ": " + problem);
    }
    if (check.problem.empty()) check.problem = "QT_QPA_PLATFORM names no platform";
    // For the advice: what would have worked without it.
    const WindowSystemCheck session = SessionCheck(directories);
    Probe().Close();
    check.displayReachable = session.displayReachable;
    check.instead = session.platform;
    return check;
}

}  // namespace

void CloseWindowSystemProbe()
{
    Probe().Close();
}

std::string CheckedPlatform()
{
    return Checked();
}

WindowSystemCheck CheckWindowSystem()
{
    WindowSystemCheck check = Check();
    Checked() = check.platform;
    return check;
}

}  // namespace vcl
