/*
 * Reads a window's title from its properties, preferring the UTF-8 one and asking for the older
 * name only when that yields no data.
 */
#include "support/WindowTitle.h"

#include <X11/Xatom.h>

namespace testsupport {

std::string WindowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The call also succeeds when the property is absent, leaving data null. The length counts
    // 32-bit units, so 1024 reads up to 4096 bytes.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace testsupport
