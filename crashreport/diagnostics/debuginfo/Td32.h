// Reader of TD32 symbol information ("FB09"/"FB0A"): the subsection directory chain with the
// names, modules, source modules (line numbers) and global or aligned symbols subsections.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include <cstdint>
#include <span>

namespace qv::diag {

// Adds the segments, lines and publics of TD32 data to `table` (bases must be set). False,
// with the lists emptied, when the data does not begin with "FB09" or "FB0A" or its directory
// cannot be read.
bool ReadTd32Data(TMapFile& table, std::span<const uint8_t> data);

// Where the TD32 data of a file starts: in a PE file at the offset that the debug directory
// (which must lie in the last section) gives; in any other file at its start. False for a PE
// file without such a directory.
bool FindTd32InFile(std::span<const uint8_t> file, std::span<const uint8_t>& data);

} // namespace qv::diag
