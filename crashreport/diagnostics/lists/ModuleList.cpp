/*
 * Lays out the module list in two passes: the longest file name and the longest version set the
 * column widths, then each module becomes one padded line.
 */
#include "crashreport/diagnostics/lists/ModuleList.h"

#include "crashreport/diagnostics/lists/ReportLists.h"

#include <cstdio>

namespace qv {

std::string FormatModuleList(const std::vector<ModuleEntry>& modules) {
    const size_t nameWidth =
        LongestText(modules,
                    [](const ModuleEntry& m) -> const std::string& { return m.fileName; }) +
        1;
    const size_t versionWidth =
        LongestText(modules, [](const ModuleEntry& m) -> const std::string& { return m.version; }) +
        1;
    std::vector<std::string> lines;
    lines.reserve(modules.size());
    for (const ModuleEntry& m : modules) {
        // Nine bytes hold the eight hex digits of a 32-bit handle plus the terminating zero; for
        // example, 0x400000 prints as 00400000.
        char handle[9];
        std::snprintf(handle, sizeof handle, "%08X", static_cast<unsigned>(m.handle));
        lines.push_back(std::string(handle) + " " + LeftAligned(m.fileName, nameWidth) +
                        LeftAligned(m.version, versionWidth) + m.directory);
    }
    return JoinReportLines(lines);
}

} // namespace qv
