/*
 * Turns an error code or status value into one line of system message text. Status values are
 * first mapped through ntdll's conversion routine. Network codes are tried against the network
 * message module, loaded as data, and everything else, including a failed network lookup, against
 * the system table. A fallback text is returned when nothing matches. Module and routine names are
 * unscrambled into stack buffers just before use.
 */
#include "crashreport/diagnostics/win/SystemError.h"

#include "crashreport/diagnostics/SystemToolsScrambled.h"
#include "crashreport/diagnostics/win/SystemToolsProc.h"

#include <windows.h>

namespace qv {

namespace {

constexpr auto kNtModule = Scramble("ntdll.dll");
constexpr auto kStatusConversion = Scramble("RtlNtStatusToDosError");
constexpr auto kNetworkMessages = Scramble("netmsg.dll");
constexpr uint32_t kMessageNotFound = 317; // ERROR_MR_MID_NOT_FOUND: no system error matches

// The status comes back unchanged when the routine is absent or has no mapping for it.
uint32_t StatusToErrorCode(uint32_t status) {
    using Fn = ULONG(WINAPI*)(LONG);
    char module[sizeof kNtModule.bytes];
    char name[sizeof kStatusConversion.bytes];
    kNtModule.Unscramble(module);
    kStatusConversion.Unscramble(name);
    const Fn convert = ProcAs<Fn>(GetModuleHandleA(module), name);
    if (!convert) return status;
    const uint32_t code = convert(static_cast<LONG>(status));
    return code == kMessageNotFound ? status : code;
}

std::string FormatFrom(DWORD flags, HMODULE module, uint32_t code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text) message.assign(text, length);
    if (text) LocalFree(text);
    return message;
}

} // namespace

std::string SystemErrorText(uint32_t code) {
    // For example, 0xC0000005 is above 0x3FFFFFFF and is converted first, while 5 is looked up
    // directly.
    const uint32_t lookup = code > 0x3FFFFFFF ? StatusToErrorCode(code) : code;
    std::string message;
    if (lookup >= 2100 && lookup <= 2999) {
        char name[sizeof kNetworkMessages.bytes];
        kNetworkMessages.Unscramble(name);
        // Loading the module as a data file only maps its message resources; it is freed right
        // after formatting.
        if (HMODULE network = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            message = FormatFrom(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, network,
                                 lookup);
            FreeLibrary(network);
        }
    }
    if (message.empty()) message = FormatFrom(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, lookup);
    if (message.empty()) return UnknownSystemErrorText(code);
    return FlattenSystemMessage(message);
}

} // namespace qv
