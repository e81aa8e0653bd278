#include "Program.h"

#include "Unit1.h"

#include "vcl/Forms.h"

int RunProgram()
{
    vcl::ApplicationLifetime lifetime;
    try {
        vcl::Application->Initialize();
        vcl::Application->CreateForm(Form1);
        vcl::Application->Run();
    } catch (...) {
        vcl::Application->ShowException(std::current_exception());
    }
    return 0;
}
