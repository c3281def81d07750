// Reader of text map files (the linker's ".map" listing): the section list, the detailed
// segment map, publics by value, line-number blocks and the program entry point.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include <string_view>

namespace qv::diag {

// Adds what `text` lists to `table`, whose base of code and base of data must be set. Lines
// are separated by CR LF (a lone LF is accepted too); leading blanks are skipped. Never fails:
// unknown or malformed lines are ignored. Segments and publics are sorted afterwards.
void ParseTextMap(TMapFile& table, std::string_view text);

} // namespace qv::diag
