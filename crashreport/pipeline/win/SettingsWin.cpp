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
        // Systems differ in whether the walk starts inside this function or at its return
        // address, so the caller's frame is found by that address and counted from there.
        constexpr unsigned kRoom = 64;
        void* frames[kRoom] = {};
        const unsigned count = RtlCaptureStackBackTrace(0, kRoom, frames, nullptr);
        unsigned caller = 0;
        while (caller < count && frames[caller] != address)
            ++caller;
        address = caller + framesUp < count ? frames[caller + framesUp] : nullptr;
    }
    return SettingsForAddress(address);
}

TBvRef<TIBvSettings> PrimarySettings() {
    return Win32SettingsProcess().Primary();
}

void ReleasePrimarySettings() {
    Win32SettingsProcess().ReleasePrimary();
}

} // namespace qv
