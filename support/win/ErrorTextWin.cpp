// Win32 sources of error texts: RtlNtStatusToDosError (ntdll) for status codes, netmsg.dll
// for the network errors 2100..2999 and the system message table (FormatMessage).
#include "support/ErrorText.h"

#include <windows.h>

namespace qv {
namespace {

using NtStatusToDosError = ULONG(WINAPI*)(LONG status);

// ERROR_MR_MID_NOT_FOUND is what RtlNtStatusToDosError answers for a status it cannot map;
// its own text ("cannot find message text for message number...") would only mislead.
bool TranslateStatus(uint32_t status, uint32_t& code) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    const auto convert = reinterpret_cast<NtStatusToDosError>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!convert) return false;
    const ULONG result = convert(static_cast<LONG>(status));
    if (result == status || result == ERROR_MR_MID_NOT_FOUND) return false;
    code = result;
    return true;
}

// FormatMessage into a stack buffer (no allocation on the crash path), asking for the user's
// default language first and then letting the system pick any language it has.
bool FormatFrom(DWORD flags, HMODULE module, uint32_t code, std::string& text) {
    char buffer[4096];
    const DWORD languages[] = {LANG_USER_DEFAULT, 0};
    for (DWORD language : languages) {
        const DWORD length = FormatMessageA(flags | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                                            language, buffer, sizeof buffer, nullptr);
        if (length > 0) {
            text.assign(buffer, length);
            return true;
        }
    }
    return false;
}

bool NetworkMessage(uint32_t code, std::string& text) {
    HMODULE module = LoadLibraryExA("netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    const bool found = FormatFrom(FORMAT_MESSAGE_FROM_HMODULE, module, code, text);
    FreeLibrary(module);
    return found;
}

bool SystemMessage(uint32_t code, std::string& text) {
    return FormatFrom(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, text);
}

} // namespace

const ErrorTextSource& PlatformErrorTextSource() {
    static constexpr ErrorTextSource system{TranslateStatus, NetworkMessage, SystemMessage};
    return system;
}

} // namespace qv
