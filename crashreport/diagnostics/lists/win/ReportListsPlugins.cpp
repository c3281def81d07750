#include "crashreport/diagnostics/lists/win/ReportListsPlugins.h"

#include "crashreport/diagnostics/lists/win/HardwareList.h"
#include "crashreport/diagnostics/lists/win/ModuleList.h"
#include "crashreport/diagnostics/lists/win/ProcessList.h"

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

} // namespace qv
