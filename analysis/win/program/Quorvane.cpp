// Quorvane.exe: start-up of the program. The modules' own initialisation has run by now; the
// crash reporter starts first (before the main window exists; its settings are the program's
// resource "TBREVANTA") and stops when WinMain returns;
// then the application object is initialised, the main window is created and the message loop
// runs until the main window closes. The exit code is 0 after a normal close.
#include <windows.h>

#include "analysis/win/fMain.h"
#include "crashreport/pipeline/win/ReporterScope.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    qv::TReporterScope reporter;
    try {
        fw::Application->Initialize();
        fw::Application->Title = "Quorvane";
        fw::Application->CreateForm(MainForm);
        return fw::Application->Run();
    } catch (...) {
        // Only the creation of the main window can fail here (no window to run the program in).
        fw::Application->HandleException(nullptr, std::current_exception());
        return 1;
    }
}
