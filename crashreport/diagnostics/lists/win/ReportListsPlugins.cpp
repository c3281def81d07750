#include "crashreport/diagnostics/lists/win/ReportListsPlugins.h"

#include "crashreport/diagnostics/lists/win/HardwareList.h"
#include "crashreport/diagnostics/lists/win/ModuleList.h"
#include "crashreport/diagnostics/lists/win/ProcessList.h"
#include "crashreport/pipeline/ExceptionHandlers.h"

namespace qv {

namespace {

// A plug-in that fails (out of memory, say) gives a shorter list or none, never an exception
// into the report.
template <typename Make> std::string Guarded(Make make) {
    try {
        return make();
    } catch (...) {
        return {};
    }
}

} // namespace

std::string ModulesPluginText() {
    return Guarded([] { return FormatModuleList(EnumerateModules()); });
}

std::string ProcessesPluginText() {
    return Guarded([] { return FormatProcessList(EnumerateProcesses()); });
}

std::string HardwarePluginText() {
    return Guarded([] { return FormatHardwareList(EnumerateHardware()); });
}

void RegisterReportListPlugins() {
    for (const ReportListPlugin& plugin : kReportListPlugins)
        AddReportPlugin(plugin.info.name, plugin.info.description, plugin.text, true);
}

void UnregisterReportListPlugins() {
    for (const ReportListPlugin& plugin : kReportListPlugins)
        RemoveReportPlugin(plugin.info.name);
}

} // namespace qv
