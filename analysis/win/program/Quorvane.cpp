// Quorvane.exe: start-up of the program. The modules' own initialisation has run by now; the
// crash reporter starts (its settings are the program's resource "TBREVANTA"), then the
// application object is initialised, the main window is created and the message loop runs
// until the main window closes. The exit code is 0 after a normal close.
#include <windows.h>

#include "analysis/win/fMain.h"
#include "crashreport/pipeline/win/Reporter.h"

namespace {

// Stops the crash reporter when WinMain returns, whichever way.
struct TReporterLifetime {
    TReporterLifetime() { qv::StartReporter(); }
    ~TReporterLifetime() { qv::StopReporter(); }
};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    TReporterLifetime reporter;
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
