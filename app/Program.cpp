/*
 * Starts the program in a fixed order: library lifetime, window check, names, main form, event
 * loop. A failed check ends with a line on stderr and exit code 1 before Initialize is reached.
 * From Initialize on, an exception goes to ShowException and the exit code is still 0.
 */
#include "Program.h"

#include "Unit1.h"

#include "vcl/Forms.h"
#include "vcl/WindowSystem.h"

#include <cstdio>

int RunProgram()
{
    // Declared first, so it is destroyed last on both returns.
    vcl::ApplicationLifetime lifetime;
    // Before Qt starts: with no platform to open windows on it would abort.
    // The window was never shown, so this is no success.
    if (const vcl::WindowSystemCheck check = vcl::CheckWindowSystem(); check.platform.empty()) {
        const char* title = vcl::Application->Title().c_str();
        if (!check.displayReachable) {
            std::fprintf(stderr,
                         "%s: no display to open a window on (%s). Run it in a desktop session, or use the "
                         "command-line program watchdog-set on headless machines.\n",
                         title, check.problem.c_str());
        } else if (!check.instead.empty()) {
            std::fprintf(stderr, "%s: cannot open a window (%s). QT_QPA_PLATFORM=%s would open one here.\n", title,
                         check.problem.c_str(), check.instead.c_str());
        } else {
            std::fprintf(stderr, "%s: cannot open a window (%s).\n", title, check.problem.c_str());
        }
        return 1;
    }
    // Both names are set before Initialize, the first step inside the try block.
    vcl::Application->SetProgramName("watchdog-sample");
    vcl::Application->SetDesktopEntryId(WATCHDOG_APP_ID);
    try {
        vcl::Application->Initialize();
        vcl::Application->CreateForm(Form1);
        vcl::Application->Run();
    } catch (...) {
        vcl::Application->ShowException(std::current_exception());
    }
    return 0;
}
