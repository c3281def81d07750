// A DLL that carries the crash reporter and hands its code to the program's settings
// (FileCheckDllSettings.txt: NoSettings), so its file-integrity test checks the DLL's own file
// and the program's.
#include "crashreport/pipeline/win/FileIntegrityWin.h"
#include "crashreport/pipeline/win/SettingsWin.h"

#include <windows.h>

extern "C" __declspec(dllexport) int DllRunFileCheck() {
    qv::TBvRef<qv::TIBvSettings> settings = qv::PrimarySettings();
    return settings ? qv::RunFileIntegrityTest(*settings) : -1;
}
