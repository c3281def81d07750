// Readable names for the symbols that debug-information sources and export tables store:
// "::" becomes "." everywhere, and names in the "@Unit@Class@Routine$args" scheme lose their
// argument codes and yield their unit name.
#pragma once

#include <string>
#include <string_view>

namespace qv::diag {

// Returns the demangled name; `unit` receives the unit name found in the symbol, or is
// emptied. Never fails: a name that does not follow the scheme comes back with only "::"
// replaced.
std::string DemangleSymbol(std::string_view symbol, std::string& unit);

} // namespace qv::diag
