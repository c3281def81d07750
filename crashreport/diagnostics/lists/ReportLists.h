// What the three report-list plug-ins share: their names and descriptions for the bug-report
// plug-in registry, the line layout rules and the path splitting of module and process files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ReportListPluginInfo {
    const char* name;
    const char* description;
};

// In the order of the default "Plugins" setting; each has a section of its own.
inline constexpr ReportListPluginInfo kModulesPlugin{"modules", "list of loaded modules"};
inline constexpr ReportListPluginInfo kProcessesPlugin{"processes", "list of running processes"};
inline constexpr ReportListPluginInfo kHardwarePlugin{"hardware", "list of installed hardware"};

// Splits a path at its last "\": the file name after it and the directory before it (without
// the "\"). A path without "\" is all file name.
void SplitFilePath(std::string_view path, std::string& fileName, std::string& directory);

// The lines joined by CR LF, with no line break before the first or after the last.
std::string JoinReportLines(const std::vector<std::string>& lines);

// Length of the longest text the getter yields for any entry; the columns of the lists are as
// wide as that plus one blank.
template <typename Entries, typename Get> size_t LongestText(const Entries& entries, Get get) {
    size_t longest = 0;
    for (const auto& entry : entries) {
        const size_t length = std::string_view(get(entry)).size();
        if (length > longest) longest = length;
    }
    return longest;
}

// text left-aligned in a column of width characters (padded with blanks on the right).
std::string LeftAligned(std::string_view text, size_t width);

} // namespace qv
