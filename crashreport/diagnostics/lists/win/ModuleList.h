// Enumeration of the modules loaded into this process for the "modules" report list.
#pragma once

#include "crashreport/diagnostics/lists/ModuleList.h"

#include <vector>

namespace qv {

// Walks the address space from 0 with VirtualQuery: a region starts a module when it is
// committed, begins its allocation, belongs to another allocation than the region before it,
// and GetModuleFileName knows its base. In address order; empty when nothing can be read.
std::vector<ModuleEntry> EnumerateModules();

} // namespace qv
