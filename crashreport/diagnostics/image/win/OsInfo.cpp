/*
 * Gathers the raw facts the system is identified from. On 9x it reads the ANSI short version
 * record; otherwise it reads the wide extended record, falling back to the short one, and adds the
 * edition metrics and the native architecture. The version functions are looked up in kernel32 at
 * run time and kept in function-local statics. QueryOsInfo builds the record from these facts once
 * and hands out copies.
 */
#include "crashreport/diagnostics/image/win/OsInfo.h"

#include "crashreport/diagnostics/image/win/SystemToolsProc.h"

#include <windows.h>

#include <cstring>

namespace qv {

namespace {

// Edition metrics missing from older headers.
constexpr int kMetricTabletPc = 86;
constexpr int kMetricMediaCenter = 87;
constexpr int kMetricStarter = 88;
constexpr int kMetricServerR2 = 89;
constexpr WORD kArchitectureAmd64 = 9;

// GetVersionEx is deprecated in newer SDK headers but is exactly what is wanted here: the
// version the system reports to this program.
BOOL VersionExW(OSVERSIONINFOW* info) {
    using Fn = BOOL(WINAPI*)(OSVERSIONINFOW*);
    // Resolved at the first call. If the export is missing, every later call returns FALSE instead
    // of faulting.
    static const Fn fn = ProcAs<Fn>(GetModuleHandleA("kernel32.dll"), "GetVersionExW");
    return fn && fn(info);
}

BOOL VersionExA(OSVERSIONINFOA* info) {
    using Fn = BOOL(WINAPI*)(OSVERSIONINFOA*);
    static const Fn fn = ProcAs<Fn>(GetModuleHandleA("kernel32.dll"), "GetVersionExA");
    return fn && fn(info);
}

// GetNativeSystemInfo reports the machine's own architecture, so a 32-bit process running under
// WOW64 still sees AMD64 here.
bool NativeIsX64() {
    using Fn = void(WINAPI*)(SYSTEM_INFO*);
    // Absent before XP; then the system is no 64-bit one either.
    const Fn fn = ProcAs<Fn>(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo");
    if (!fn) return false;
    SYSTEM_INFO info{};
    fn(&info);
    return info.wProcessorArchitecture == kArchitectureAmd64;
}

std::string NarrowServicePack(const wchar_t* text) {
    char narrow[129] = {};
    // At most 128 bytes are converted in the ANSI code page; the terminator set next covers a
    // truncated conversion that writes none.
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, 128, nullptr, nullptr);
    narrow[128] = '\0';
    return narrow;
}

} // namespace

bool IsNtFamily() {
    return (GetVersion() & 0x80000000u) == 0;
}

OsVersionFacts ReadOsVersionFacts() {
    OsVersionFacts facts;
    facts.nineXFamily = !IsNtFamily();
    // On 9x only the ANSI short record is read. The extended fields, edition metrics and
    // architecture are not set on this path.
    if (facts.nineXFamily) {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof info;
        if (VersionExA(&info)) {
            facts.major = info.dwMajorVersion;
            facts.minor = info.dwMinorVersion;
            facts.build = info.dwBuildNumber;
            facts.servicePackText = info.szCSDVersion;
        }
        return facts;
    }
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof ex; // 284
    OSVERSIONINFOW* record = reinterpret_cast<OSVERSIONINFOW*>(&ex);
    if (VersionExW(record)) {
        facts.extendedRecord = true;
        facts.servicePackMajor = ex.wServicePackMajor;
        facts.productType = ex.wProductType;
    } else {
        // The failed call may have written into the record, so it is cleared before the retry with
        // the short size.
        std::memset(&ex, 0, sizeof ex);
        ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW); // 276, systems before NT 4 SP6
        if (!VersionExW(record)) return facts;
    }
    facts.major = ex.dwMajorVersion;
    facts.minor = ex.dwMinorVersion;
    facts.build = ex.dwBuildNumber;
    facts.servicePackText = NarrowServicePack(ex.szCSDVersion);
    facts.serverR2 = GetSystemMetrics(kMetricServerR2) != 0;
    facts.tabletPc = GetSystemMetrics(kMetricTabletPc) != 0;
    facts.starter = GetSystemMetrics(kMetricStarter) != 0;
    facts.mediaCenter = GetSystemMetrics(kMetricMediaCenter) != 0;
    facts.x64 = NativeIsX64();
    return facts;
}

OsInfo QueryOsInfo() {
    static const OsInfo info = IdentifyOs(ReadOsVersionFacts());
    return info;
}

int FreeResourcePercent(int) {
    return 0;
}

} // namespace qv
