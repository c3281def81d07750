// The "modules" report list: the modules loaded into the process, in address order, one line
// each with the load address, the file name, the file version and the directory in aligned
// columns. Formatting is portable; win/ModuleList.h enumerates the modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ModuleEntry {
    uint32_t handle = 0;   // load address
    std::string fileName;  // without directory
    std::string directory; // without trailing "\"
    std::string version;   // "major.minor.release.build", empty without version information
};

// One line per module: the handle as 8 upper-case hex digits, a blank, the file name in a
// column as wide as the longest file name + 1, the version in a column as wide as the longest
// version + 1, the directory. Lines joined by CR LF; empty for no modules.
std::string FormatModuleList(const std::vector<ModuleEntry>& modules);

} // namespace qv
