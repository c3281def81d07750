// A DLL that carries the crash reporter (its own copy of the settings code) and its own settings
// resource, for the test of two modules sharing the process-wide settings block.
#include "crashreport/pipeline/win/SettingsWin.h"

#include <windows.h>

extern "C" {

// Settings for this DLL's code, as the DLL's own copy of the store finds them.
__declspec(dllexport) qv::IBvSettings* DllSettingsForOwnCode() {
    return qv::SettingsForAddress(reinterpret_cast<const void*>(&DllSettingsForOwnCode)).Detach();
}

// Settings for any module, made by the DLL's code.
__declspec(dllexport) qv::IBvSettings* DllSettingsForModule(HMODULE module) {
    return qv::SettingsForModule(module).Detach();
}

// The module of the DLL's primary settings.
__declspec(dllexport) HMODULE DllPrimaryModule() {
    qv::TBvRef<qv::TIBvSettings> primary = qv::PrimarySettings();
    return primary ? static_cast<HMODULE>(primary->ModuleHandle()) : nullptr;
}

__declspec(dllexport) void DllReleasePrimary() {
    qv::ReleasePrimarySettings();
}

} // extern "C"

extern "C" {

// Calls back into the program, so that the program's code runs with a DLL frame above it.
__declspec(dllexport)
    __attribute__((noinline,
                   optimize("no-omit-frame-pointer"))) void DllCallBack(void (*callback)()) {
    callback();
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail jump
}

} // extern "C"
