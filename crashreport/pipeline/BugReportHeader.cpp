/*
 * Builds the header fields of a bug report. BuildReportHeader adds one named item per system fact
 * in a fixed order. Each item goes through AddItem, so a fact that throws or yields empty text is
 * simply left out and the rest of the header still gets built. The helpers turn raw
 * IReportSystemFacts values into display text: dates, durations, sizes, drives and the display
 * mode. At the end, if the field list offers IBvFieldsEx, its insert index is set to the position
 * of the "callstack crc" item.
 */
#include "crashreport/pipeline/BugReportHeader.h"

#include "crashreport/pipeline/DurationText.h"
#include "crashreport/pipeline/ReportText.h"
#include "support/NumberText.h"
#include "support/TextUtils.h"

namespace qv {

namespace {

std::string FileNameOf(const std::string& path) {
    // Unlike FileNamePart, ":" is not a separator here.
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string Two(int value) {
    return PaddedDecimal(value, 2, '0');
}

std::string UserNameText(IReportSystemFacts& facts) {
    std::string name = facts.UserName();
    if (!name.empty() && facts.UserIsAdministrator()) name += "  <admin>";
    return name;
}

std::string OwnerText(IReportSystemFacts& facts) {
    std::string owner = facts.RegisteredOwner();
    const std::string organization = facts.RegisteredOrganization();
    // With no registered owner but an organization, the text starts with " / ".
    if (!organization.empty()) owner += " / " + organization;
    return owner;
}

std::string OsText(IReportSystemFacts& facts) {
    const std::string name = facts.OsName();
    // Without an OS name the item is omitted, whatever the build number.
    return name.empty() ? name : name + " build " + std::to_string(facts.OsBuild());
}

std::string ProgramUpText(IReportSystemFacts& facts) {
    const uint64_t milliseconds = facts.ProgramUpMilliseconds();
    std::string text = DurationText(milliseconds / 1000);
    // Only whole seconds go to DurationText. When that yields empty text, the raw count is shown
    // instead, e.g. "850 milliseconds".
    return text.empty() ? std::to_string(milliseconds) + " milliseconds" : text;
}

std::string MemoryText(IReportSystemFacts& facts) {
    const uint64_t megabyte = 1024 * 1024;
    // Integer division truncates: 1,610,612,736 bytes shows as 1536.
    return std::to_string(facts.AvailablePhysicalMemory() / megabyte) + "/" +
           std::to_string(facts.TotalPhysicalMemory() / megabyte) + " MB (free/total)";
}

std::string DriveText(IReportSystemFacts& facts, char drive) {
    const int64_t space = facts.FreeDiskSpace(drive);
    // A negative size leaves that drive out.
    if (space < 0) return {};
    return std::string("(") + UpperChar(drive) + ":) " +
           SizeTextWith(space, facts.DecimalSeparator());
}

std::string DiskText(IReportSystemFacts& facts) {
    const char windows = UpperChar(facts.WindowsDrive());
    const std::string executable = facts.ExecutablePath();
    // The executable's drive is taken only from an "X:" path; any other form gives 0, and then
    // only the Windows drive is shown.
    const char own = executable.size() > 1 && executable[1] == ':' ? UpperChar(executable[0]) : 0;
    std::string text = windows ? DriveText(facts, windows) : std::string();
    // A second drive is appended only when it differs from the Windows drive, giving e.g. "(C:)
    // ... (D:) ...".
    if (own && own != windows) {
        const std::string other = DriveText(facts, own);
        if (!other.empty()) text += text.empty() ? other : " " + other;
    }
    return text;
}

std::string DisplayText(IReportSystemFacts& facts) {
    const TDisplayMode mode = facts.DisplayMode();
    if (mode.width == 0 || mode.height == 0) return {};
    return std::to_string(mode.width) + "x" + std::to_string(mode.height) + ", " +
           std::to_string(mode.bitsPerPixel * mode.planes) + " bit";
}

std::string ProcessorText(IReportSystemFacts& facts, uint32_t count) {
    const std::string name = facts.ProcessorName();
    return count > 1 ? std::to_string(count) + "x " + name : name;
}

std::string ModuleDateText(IReportSystemFacts& facts, const std::string& path) {
    TLocalTime time{};
    return facts.FileTime(path, time) ? FileDateTime(time) : std::string();
}

std::string MessageText(const THeaderInput& input) {
    // Kind 1 uses frozenMessage as it is. Otherwise the message is put on one line and dropped
    // when it merely repeats the class name.
    if (input.kind == 1) return input.frozenMessage;
    const std::string message = OneLineText(input.exceptionMessage);
    return message == input.exceptionClass ? std::string() : message;
}

// One item in its guard: a fact that throws leaves the item out.
template <class Compute> void AddItem(IBvFields& header, const char* name, Compute compute) {
    try {
        const std::string content = compute();
        // header.Add is inside the try as well, so a throwing Add also just loses its item.
        if (!content.empty()) header.Add(name, content.c_str());
    } catch (...) {
    }
}

} // namespace

std::string ReportDateTime(const TLocalTime& time) {
    return PaddedDecimal(time.year, 4, '0') + "-" + Two(time.month) + "-" + Two(time.day) + ", " +
           Two(time.hour) + ":" + Two(time.minute) + ":" + Two(time.second) + ", " +
           std::to_string(time.milliseconds) + "ms";
}

std::string FileDateTime(const TLocalTime& time) {
    return PaddedDecimal(time.year, 4, '0') + "-" + Two(time.month) + "-" + Two(time.day) + " " +
           Two(time.hour) + ":" + Two(time.minute);
}

std::string CompiledWithText() {
#if defined(__clang__)
    std::string text = "Clang " __clang_version__;
#elif defined(__GNUC__)
    // The compiler's own version text: Debian's mingw-w64 compilers say "12-posix" there and
    // leave minor and patch level at 0 in the numeric macros.
    std::string text = "GCC " __VERSION__;
#else
    std::string text = "unknown compiler";
#endif
#if defined(__MINGW64_VERSION_MAJOR) || defined(__MINGW32__)
    text += ", mingw-w64";
#endif
#if defined(__i386__)
    text += " i686";
#elif defined(__x86_64__)
    text += " x86_64";
#endif
    return text;
}

void BuildReportHeader(IBvFields& header, IReportSystemFacts& facts, const THeaderInput& input) {
    AddItem(header, "date/time", [&] { return ReportDateTime(facts.LocalTime()); });
    AddItem(header, "computer name", [&] { return facts.ComputerName(); });
    AddItem(header, "wts client name", [&] { return facts.TerminalClientName(); });
    AddItem(header, "user name", [&] { return UserNameText(facts); });
    AddItem(header, "registered owner", [&] { return OwnerText(facts); });
    AddItem(header, "operating system", [&] { return OsText(facts); });
    AddItem(header, "system language", [&] { return facts.SystemLanguage(); });
    AddItem(header, "system up time", [&] { return DurationText(facts.SystemUpSeconds()); });
    AddItem(header, "program up time", [&] { return ProgramUpText(facts); });
    // A separate guard is needed because the count picks the item's name before AddItem runs. If
    // ProcessorCount throws, the whole item is dropped.
    try {
        const uint32_t count = facts.ProcessorCount();
        AddItem(header, count > 1 ? "processors" : "processor",
                [&] { return ProcessorText(facts, count); });
    } catch (...) {
    }
    AddItem(header, "physical memory", [&] { return MemoryText(facts); });
    AddItem(header, "system resources", [&] { return facts.SystemResources(); });
    AddItem(header, "free disk space", [&] { return DiskText(facts); });
    AddItem(header, "display mode", [&] { return DisplayText(facts); });
    AddItem(header, "process id", [&] { return "$" + UpperText(HexText(facts.ProcessId())); });
    AddItem(header, "allocated memory",
            [&] { return SizeTextWith(facts.CommittedMemory(), facts.DecimalSeparator()); });
    AddItem(header, "command line", [&] { return facts.CommandLine(); });
    AddItem(header, "executable", [&] { return FileNameOf(facts.ExecutablePath()); });
    AddItem(header, "current module", [&] { return FileNameOf(input.currentModulePath); });
    // Both the date and the version describe the reporter's module when its path is known;
    // otherwise they describe the executable.
    if (input.reporterModulePath.empty())
        AddItem(header, "exec. date/time",
                [&] { return ModuleDateText(facts, facts.ExecutablePath()); });
    else
        AddItem(header, "module date/time",
                [&] { return ModuleDateText(facts, input.reporterModulePath); });
    AddItem(header, "version", [&] {
        // A version setting overrides the file version read from disk.
        if (!input.versionSetting.empty()) return input.versionSetting;
        return facts.FileVersion(input.reporterModulePath.empty() ? facts.ExecutablePath()
                                                                  : input.reporterModulePath);
    });
    AddItem(header, "bde version", [&] { return facts.DatabaseEngineVersion(); });
    AddItem(header, "compiled with", [] { return CompiledWithText(); });
    AddItem(header, "Brevanta version", [] { return std::string(kReporterVersion); });
    for (const THeaderPlugin& plugin : input.plugins)
        AddItem(header, plugin.name.c_str(), [&] { return plugin.text(); });
    // The text of this item is kCalculatedSoon; what matters below is the item's position.
    AddItem(header, "callstack crc", [] { return std::string(kCalculatedSoon); });
    AddItem(header, "exception number", [&] { return std::to_string(input.exceptionNumber); });
    // Kind 1 gets no exception class item, matching MessageText's use of frozenMessage.
    if (input.kind != 1) AddItem(header, "exception class", [&] { return input.exceptionClass; });
    AddItem(header, "exception message", [&] { return MessageText(input); });

    IBvFieldsEx* extended = nullptr;
    if (header.QueryInterface(kIidBvFieldsEx, reinterpret_cast<void**>(&extended)) == kBvOk &&
        extended) {
        const int32_t crc = header.IndexOf("callstack crc");
        // Only a positive index is used.
        if (crc > 0) extended->SetInsertIndex(crc);
        // Releases the reference that QueryInterface added.
        extended->Release();
    }
}

} // namespace qv
