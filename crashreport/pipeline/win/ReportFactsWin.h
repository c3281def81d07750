// The bug report header's facts of this system and process (IReportSystemFacts on Win32).
// Every fact reports "unknown" ("" or 0) when the system cannot give it; nothing throws except
// std::bad_alloc.
#pragma once

#include "crashreport/pipeline/BugReportHeader.h"

namespace qv {

class TProcessReportFacts final : public IReportSystemFacts {
public:
    TLocalTime LocalTime() override;
    std::string ComputerName() override;
    // WTSClientName of this session, asked only in a remote session (wtsapi32 loaded on demand).
    std::string TerminalClientName() override;
    std::string UserName() override;
    bool UserIsAdministrator() override;
    // HKLM "Software\Microsoft\Windows NT\CurrentVersion" (without " NT" on 9x).
    std::string RegisteredOwner() override;
    std::string RegisteredOrganization() override;
    std::string OsName() override;
    uint32_t OsBuild() override;
    std::string SystemLanguage() override;
    uint64_t SystemUpSeconds() override;
    // Since the process was created (GetProcessTimes).
    uint64_t ProgramUpMilliseconds() override;
    std::string ProcessorName() override;
    uint32_t ProcessorCount() override;
    uint64_t AvailablePhysicalMemory() override;
    uint64_t TotalPhysicalMemory() override;
    std::string SystemResources() override;
    char WindowsDrive() override;
    int64_t FreeDiskSpace(char drive) override;
    TDisplayMode DisplayMode() override;
    uint32_t ProcessId() override;
    // The process's private committed bytes (GetProcessMemoryInfo's PagefileUsage).
    int64_t CommittedMemory() override;
    std::string CommandLine() override;
    std::string ExecutablePath() override;
    bool FileTime(const std::string& path, TLocalTime& time) override;
    std::string FileVersion(const std::string& path) override;
    std::string DatabaseEngineVersion() override;
    char DecimalSeparator() override;
};

// The command line's parameters part: what follows the program name (quoted or up to the first
// blank); "" when there is nothing but blanks.
std::string CommandLineParameters(const std::string& commandLine);

} // namespace qv
