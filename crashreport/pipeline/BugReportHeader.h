// The bug report's header items, built in their fixed order from the system's facts
// (IReportSystemFacts: Win32 in win/ReportFactsWin.h, fixed values in tests) and the facts of
// the exception. Every item is computed in its own guard: an item whose fact fails (throws) is
// left out, and the others are still made. An empty content leaves the item out.
#pragma once

#include "crashreport/pipeline/Fields.h"
#include "crashreport/pipeline/SettingsHost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

struct TDisplayMode {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, planes = 0;
};

// What the header needs from the system. Texts are Windows-1252; an unknown fact is "" or 0 (a
// fact may also throw, which leaves its item out).
class IReportSystemFacts {
public:
    virtual TLocalTime LocalTime() = 0;
    virtual std::string ComputerName() = 0;
    virtual std::string TerminalClientName() = 0; // "" unless run for a terminal-services client
    virtual std::string UserName() = 0;
    virtual bool UserIsAdministrator() = 0;
    virtual std::string RegisteredOwner() = 0;
    virtual std::string RegisteredOrganization() = 0;
    virtual std::string OsName() = 0;
    virtual uint32_t OsBuild() = 0;
    virtual std::string SystemLanguage() = 0; // English name of the system default language
    virtual uint64_t SystemUpSeconds() = 0;
    virtual uint64_t ProgramUpMilliseconds() = 0;
    virtual std::string ProcessorName() = 0;
    virtual uint32_t ProcessorCount() = 0;
    virtual uint64_t AvailablePhysicalMemory() = 0; // bytes
    virtual uint64_t TotalPhysicalMemory() = 0;     // bytes
    virtual std::string SystemResources() = 0;      // Windows 9x only; "" elsewhere
    virtual char WindowsDrive() = 0;                // drive letter, 0 when unknown
    virtual int64_t FreeDiskSpace(char drive) = 0;  // bytes available to the caller; < 0 unknown
    virtual TDisplayMode DisplayMode() = 0;
    virtual uint32_t ProcessId() = 0;
    virtual int64_t CommittedMemory() = 0;
    virtual std::string CommandLine() = 0; // "" when started without parameters
    virtual std::string ExecutablePath() = 0;
    // Last-write time of a file in local time; false when unknown.
    virtual bool FileTime(const std::string& path, TLocalTime& time) = 0;
    virtual std::string FileVersion(const std::string& path) = 0; // "" when none
    virtual std::string DatabaseEngineVersion() = 0; // "" unless "idapi32.dll" is loaded
    // The decimal separator of sizes ("1,50 KB").
    virtual char DecimalSeparator() = 0;

protected:
    ~IReportSystemFacts() = default;
};

// A plug-in registered without own section: its text becomes a header line.
struct THeaderPlugin {
    std::string name;
    std::function<std::string()> text; // may throw: the line is left out
};

struct THeaderInput {
    int kind = 0; // 0 normal, 1 freeze or snapshot, 2 hidden
    uint64_t exceptionNumber = 1;
    std::string exceptionClass;
    std::string exceptionMessage;
    std::string frozenMessage;  // FrozenMsg
    std::string versionSetting; // the expanded "version" text of the settings
    // The module whose settings apply (its path), when it is not the executable; "" otherwise.
    std::string currentModulePath;
    // The crash reporter belongs to another module than the executable: the date item is
    // "module date/time" of that module instead of "exec. date/time".
    std::string reporterModulePath;
    std::vector<THeaderPlugin> plugins;
};

// Adds the header items in order to header (which must accept data), ending with "exception
// message"; "callstack crc" holds the placeholder. Afterwards items added by name go just before
// "callstack crc" (the list's insertion index).
void BuildReportHeader(IBvFields& header, IReportSystemFacts& facts, const THeaderInput& input);

// "2026-12-13, 08:10:52, 7ms".
std::string ReportDateTime(const TLocalTime& time);
// "2026-12-13 08:10".
std::string FileDateTime(const TLocalTime& time);
// The compiler that built this program, from its own version macro (__VERSION__) and target:
// "GCC 12-posix, mingw-w64 i686" (the Windows build), "GCC 12.2.0 x86_64" (the native one).
std::string CompiledWithText();
// "Brevanta version".
inline constexpr const char* kReporterVersion = "3.0d";

} // namespace qv
