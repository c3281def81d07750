// The three report-list plug-ins as the bug report calls them: each returns its section text
// (lines joined by CR LF, empty when nothing could be listed) and never throws.
#pragma once

#include "crashreport/diagnostics/lists/ReportLists.h"

#include <string>

namespace qv {

std::string ModulesPluginText();
std::string ProcessesPluginText();
std::string HardwarePluginText();

struct ReportListPlugin {
    ReportListPluginInfo info;
    std::string (*text)();
};

// "modules", "processes", "hardware", in that order, each with a section of its own: what the
// start-up registers with the bug-report plug-in registry.
inline constexpr ReportListPlugin kReportListPlugins[] = {
    {kModulesPlugin, ModulesPluginText},
    {kProcessesPlugin, ProcessesPluginText},
    {kHardwarePlugin, HardwarePluginText},
};

// Registers the three with the bug-report plug-in registry (crashreport/pipeline/
// ExceptionHandlers.h), which calls this itself before its first use; and removes them.
void RegisterReportListPlugins();
void UnregisterReportListPlugins();

} // namespace qv
