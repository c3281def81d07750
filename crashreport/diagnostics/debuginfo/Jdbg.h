// Reader of JCL debug files (".jdbg"): header with signature "JDBG", version 1 and an optional
// checksum; units, symbols and line numbers as sequences of 7-bit variable-length integers;
// names in a 6-bit packing.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include <cstdint>
#include <span>
#include <string>

namespace qv::diag {

// Adds the file's units, symbols and lines to `table` (base and top of code must be set).
// False, with the lists emptied, for a file that is too short, not a multiple of 4 bytes, of
// another signature or version, with a wrong checksum, or whose sections run past its end.
bool ReadJdbgData(TMapFile& table, std::span<const uint8_t> file);

// The packed name at `offset` of the file (0 = no name); empty when it runs past the end.
std::string ReadJdbgName(std::span<const uint8_t> file, size_t offset);

// The checksum rule: with the flag set, the 32-bit sum of all 32-bit words minus the stored
// checksum, rotated right by 8, must equal the stored checksum.
uint32_t JdbgChecksum(std::span<const uint8_t> file);

} // namespace qv::diag
