// The file-integrity test at start-up: with Enabled and CheckFileCrc set in the settings, the
// file of the module that carries this code, and the file of the module the settings belong to
// when that is another one, are read from disk and checked against the image checksum their
// headers record (crashreport/diagnostics/image/PeChecksum.h). A damaged file shows BitFaultMsg
// with %modname% naming that file: a console program writes it to standard error, any other
// program shows a message box (error icon, OK, titled with TitleBar). Start-up goes on either way.
//
// A file that records no checksum (0), that cannot be opened or mapped, or that is no PE image
// is not tested: nothing is shown. Nothing here throws.
#pragma once

#include "crashreport/pipeline/SettingsInterfaces.h"

#include <windows.h>

namespace qv {

enum class TFileTestResult {
    Intact,
    Damaged,
    NotTested, // no checksum recorded, unreadable, or not an image
};

// Tests one module's file on disk.
TFileTestResult TestModuleFile(HMODULE module);

// The start-up step (one call from StartReporter). Returns the number of damaged files shown.
int RunFileIntegrityTest(IBvSettings& settings);

} // namespace qv
