/*
 * Implements the report header's system and process facts for Win32, each method asking the
 * operating system directly through its own API calls and keeping no state between calls, so they
 * may be called in any order. Small helpers shared by several methods read string values from the
 * registry, choose the NT or 9x version key, convert SYSTEMTIME and FILETIME values, and fill a
 * memory status. When a call fails, a method returns an empty string, zero or false, except
 * FreeDiskSpace, which returns -1.
 */
#include "crashreport/pipeline/win/ReportFactsWin.h"

#include "crashreport/diagnostics/image/FileVersion.h"
#include "crashreport/diagnostics/image/win/FileVersion.h"
#include "crashreport/diagnostics/image/win/OsInfo.h"
#include "support/NumberText.h"

#include <windows.h>
#include <psapi.h>

namespace qv {

namespace {

// Returns "" when the key cannot be opened for querying, the value is missing, is not REG_SZ or
// REG_EXPAND_SZ, or is larger than 511 bytes. The last byte of the zeroed buffer is never handed
// to the query, so the text always ends in a terminator. strnlen drops the stored terminator from
// the length. REG_EXPAND_SZ text is returned without expanding its variables.
std::string RegistryText(HKEY root, const char* key, const char* value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {};
    char buffer[512] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    const LONG result =
        RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return std::string(buffer, strnlen(buffer, size));
}

// GetVersionExA fills the platform id, and VER_PLATFORM_WIN32_NT separates the NT family from 9x.
// If the call fails, the result is false, and the 9x key is used.
bool IsNtFamily() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

const char* CurrentVersionKey() {
    return IsNtFamily() ? "Software\\Microsoft\\Windows NT\\CurrentVersion"
                        : "Software\\Microsoft\\Windows\\CurrentVersion";
}

TLocalTime FromSystemTime(const SYSTEMTIME& time) {
    return {time.wYear,   time.wMonth,  time.wDay,         time.wHour,
            time.wMinute, time.wSecond, time.wMilliseconds};
}

// FILETIME splits one 64-bit count of 100-nanosecond units into two 32-bit halves, and this joins
// them so that two times can be subtracted.
uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

MEMORYSTATUSEX MemoryStatus() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    // On failure the status is zeroed again, so both memory facts then report 0 instead of partly
    // filled fields.
    if (!GlobalMemoryStatusEx(&status)) status = {};
    return status;
}

} // namespace

// Skips leading spaces and then the program name, which is either everything up to the matching
// closing quote (or the rest of the line if the quote is never closed) or everything up to the
// first space or tab. Example: "\"C:\\a b\\p.exe\"  -x" gives "-x", and "p.exe" gives "". Leading
// tabs before the program name are not skipped.
std::string CommandLineParameters(const std::string& commandLine) {
    size_t at = 0;
    while (at < commandLine.size() && commandLine[at] == ' ')
        ++at;
    if (at < commandLine.size() && commandLine[at] == '"') {
        const size_t close = commandLine.find('"', at + 1);
        at = close == std::string::npos ? commandLine.size() : close + 1;
    } else {
        while (at < commandLine.size() && commandLine[at] != ' ' && commandLine[at] != '\t')
            ++at;
    }
    const size_t first = commandLine.find_first_not_of(" \t\r\n", at);
    return first == std::string::npos ? std::string() : commandLine.substr(first);
}

TLocalTime TProcessReportFacts::LocalTime() {
    SYSTEMTIME time;
    GetLocalTime(&time);
    return FromSystemTime(time);
}

// On success GetComputerNameA puts the name's length, without its terminator, into size, and the
// string is built from that length.
std::string TProcessReportFacts::ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string TProcessReportFacts::TerminalClientName() {
    // SM_REMOTESESSION is nonzero only inside a remote desktop session, so local sessions return
    // "" without loading the library.
    if (!GetSystemMetrics(SM_REMOTESESSION)) return {};
    HMODULE library = LoadLibraryA("wtsapi32.dll");
    if (!library) return {};
    using TQuery = BOOL(WINAPI*)(HANDLE, DWORD, int, LPSTR*, DWORD*);
    using TFree = void(WINAPI*)(PVOID);
    auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(GetProcAddress(library, "WTSQuerySessionInformationA")));
    auto release =
        reinterpret_cast<TFree>(reinterpret_cast<void*>(GetProcAddress(library, "WTSFreeMemory")));
    std::string name;
    char* buffer = nullptr;
    DWORD size = 0;
    constexpr int kClientName = 10; // WTSClientName
    // A null server handle and session (DWORD)-1 ask about the current server and session. The
    // name is copied into the string before the buffer is released, and the library is unloaded
    // only after that.
    if (query && release && query(nullptr, static_cast<DWORD>(-1), kClientName, &buffer, &size) &&
        buffer) {
        name = buffer;
        release(buffer);
    }
    FreeLibrary(library);
    return name;
}

std::string TProcessReportFacts::UserName() {
    // The 257 bytes hold a name of up to 256 characters plus its terminator. A longer name makes
    // the call fail, and the result is then "".
    char name[257] = {};
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

bool TProcessReportFacts::UserIsAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the SID of the built-in Administrators group. CheckTokenMembership with a null token
    // checks the calling thread's token and counts only enabled groups, so a filtered
    // administrator token answers false. Any failure answers false.
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

std::string TProcessReportFacts::RegisteredOwner() {
    return RegistryText(HKEY_LOCAL_MACHINE, CurrentVersionKey(), "RegisteredOwner");
}

std::string TProcessReportFacts::RegisteredOrganization() {
    return RegistryText(HKEY_LOCAL_MACHINE, CurrentVersionKey(), "RegisteredOrganization");
}

std::string TProcessReportFacts::OsName() {
    return QueryOsInfo().displayName;
}

uint32_t TProcessReportFacts::OsBuild() {
    return QueryOsInfo().build;
}

std::string TProcessReportFacts::SystemLanguage() {
    char name[128] = {};
    return GetLocaleInfoA(GetSystemDefaultLCID(), LOCALE_SENGLANGUAGE, name, sizeof name)
               ? std::string(name)
               : std::string();
}

// Whole seconds are counter divided by frequency. Example: a counter of 36,000,000,000 at
// 10,000,000 ticks per second gives 3600. A failed call or a zero frequency gives 0 instead of
// dividing by zero.
uint64_t TProcessReportFacts::SystemUpSeconds() {
    LARGE_INTEGER counter, frequency;
    if (!QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) ||
        frequency.QuadPart <= 0)
        return 0;
    return static_cast<uint64_t>(counter.QuadPart / frequency.QuadPart);
}

uint64_t TProcessReportFacts::ProgramUpMilliseconds() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    const uint64_t from = FileTimeValue(created), to = FileTimeValue(now);
    // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds. Example: a difference
    // of 50,000,000 gives 5000. If the clock has moved back before the creation time, the result
    // is 0 instead of wrapping around.
    return to > from ? (to - from) / 10000 : 0;
}

std::string TProcessReportFacts::ProcessorName() {
    std::string name =
        RegistryText(HKEY_LOCAL_MACHINE, "hardware\\description\\system\\centralProcessor\\0",
                     "ProcessorNameString");
    // Only leading blanks are cut, and trailing ones are kept. A name made only of blanks, or a
    // missing value, gives "".
    const size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : name.substr(first);
}

uint32_t TProcessReportFacts::ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

uint64_t TProcessReportFacts::AvailablePhysicalMemory() {
    return MemoryStatus().ullAvailPhys;
}

uint64_t TProcessReportFacts::TotalPhysicalMemory() {
    return MemoryStatus().ullTotalPhys;
}

std::string TProcessReportFacts::SystemResources() {
    return {}; // the free-resources figure exists only on the 9x family, which this build never
               // runs on
}

char TProcessReportFacts::WindowsDrive() {
    char folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    // Only a path of the form "X:..." yields its letter. A UNC path, a failed call, or a path
    // longer than MAX_PATH (which leaves the buffer zeroed) gives 0.
    return length > 1 && folder[1] == ':' ? folder[0] : 0;
}

int64_t TProcessReportFacts::FreeDiskSpace(char drive) {
    // Builds a root such as "C:\\". The count returned is the space available to the calling user.
    // Failure returns -1 so that it differs from a full disk.
    const char root[] = {drive, ':', '\\', 0};
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExA(root, &available, &total, &free)) return -1;
    return static_cast<int64_t>(available.QuadPart);
}

TDisplayMode TProcessReportFacts::DisplayMode() {
    TDisplayMode mode;
    HDC screen = GetDC(nullptr);
    // Without a screen DC, the returned mode keeps the default values of TDisplayMode.
    if (!screen) return mode;
    mode.width = static_cast<uint32_t>(GetDeviceCaps(screen, HORZRES));
    mode.height = static_cast<uint32_t>(GetDeviceCaps(screen, VERTRES));
    mode.bitsPerPixel = static_cast<uint32_t>(GetDeviceCaps(screen, BITSPIXEL));
    mode.planes = static_cast<uint32_t>(GetDeviceCaps(screen, PLANES));
    ReleaseDC(nullptr, screen);
    return mode;
}

uint32_t TProcessReportFacts::ProcessId() {
    return GetCurrentProcessId();
}

int64_t TProcessReportFacts::CommittedMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<int64_t>(counters.PagefileUsage);
}

std::string TProcessReportFacts::CommandLine() {
    const char* line = GetCommandLineA();
    // Returns the whole command line only when it has parameters after the program name. A bare
    // program name gives "".
    if (!line || CommandLineParameters(line).empty()) return {};
    return line;
}

std::string TProcessReportFacts::ExecutablePath() {
    char path[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // GetModuleFileNameA returns the full buffer size when it had to truncate the path, so that
    // case is rejected together with failure.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

bool TProcessReportFacts::FileTime(const std::string& path, TLocalTime& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME system;
    // The last-write time comes back in UTC, and it is converted to local time before being split
    // into fields.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &system))
        return false;
    time = FromSystemTime(system);
    return true;
}

std::string TProcessReportFacts::FileVersion(const std::string& path) {
    const uint64_t version = ReadFileVersion(path.c_str());
    // A version of 0 means none could be read, and it becomes "" instead of formatted zeros.
    return version ? FormatFileVersion(version) : std::string();
}

std::string TProcessReportFacts::DatabaseEngineVersion() {
    // GetModuleHandleA only finds a module that is already loaded and never loads it, so the
    // result is "" unless the process has already loaded idapi32.dll.
    HMODULE engine = GetModuleHandleA("idapi32.dll");
    if (!engine) return {};
    char path[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(engine, path, sizeof path);
    return length ? FileVersion(std::string(path, length)) : std::string();
}

char TProcessReportFacts::DecimalSeparator() {
    return DecimalSeparatorChar();
}

} // namespace qv
