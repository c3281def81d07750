#include "crashreport/pipeline/win/SettingsWin.h"

#include "crashreport/pipeline/win/SettingsHostWin.h"

namespace qv {

TSettingsProcess& Win32SettingsProcess() {
    static TSettingsProcess* process = new TSettingsProcess(*new TWin32SettingsHost);
    return *process;
}

TBvRef<TIBvSettings> SettingsForModule(HMODULE module) {
    return Win32SettingsProcess().ForModule(module);
}

TBvRef<TIBvSettings> SettingsForAddress(const void* address) {
    return Win32SettingsProcess().ForAddress(address);
}

// Keeps its frame pointer so that the system's frame walk starts from a proper frame.
__attribute__((noinline, optimize("no-omit-frame-pointer"))) TBvRef<TIBvSettings>
SettingsForCaller(unsigned framesUp) {
    void* address = __builtin_return_address(0);
    if (framesUp > 0) {
        void* frames[1] = {nullptr};
        // Frame 0 lies in this function, frame 1 is the return address into the caller.
        if (RtlCaptureStackBackTrace(framesUp + 1, 1, frames, nullptr) == 1)
            address = frames[0];
        else
            address = nullptr;
    }
    return SettingsForAddress(address);
}

TBvRef<TIBvSettings> PrimarySettings() { return Win32SettingsProcess().Primary(); }

void ReleasePrimarySettings() { Win32SettingsProcess().ReleasePrimary(); }

} // namespace qv
