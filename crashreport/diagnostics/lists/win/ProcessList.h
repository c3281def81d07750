// Enumeration of the processes running on the machine for the "processes" report list.
#pragma once

#include "crashreport/diagnostics/lists/ProcessList.h"

#include <vector>

namespace qv {

// On NT-family systems: the system's process information, with each process's full module
// path where the process can be opened, and its priority class. Empty when the information
// cannot be had (and on 9x-family systems, where this program does not run).
std::vector<ProcessEntry> EnumerateProcesses();

} // namespace qv
