#include "Program.h"

#include "Unit1.h"

#include "vcl/Forms.h"
#include "vcl/WindowSystem.h"

#include <cstdio>

int RunProgram()
{
    vcl::ApplicationLifetime lifetime;
    // Before Qt starts: with no platform to open windows on it would abort.
    // The window was never shown, so this is no success.
    if (const std::string problem = vcl::WindowSystemProblem(); !problem.empty()) {
        std::fprintf(stderr,
                     "%s: no display to open a window on (%s). Run it in a desktop session, or use the "
                     "command-line program watchdog-set on headless machines.\n",
                     vcl::Application->Title().c_str(), problem.c_str());
        return 1;
    }
    try {
        vcl::Application->Initialize();
        vcl::Application->CreateForm(Form1);
        vcl::Application->Run();
    } catch (...) {
        vcl::Application->ShowException(std::current_exception());
    }
    return 0;
}
