// The file version of a file from its version resource.
#pragma once

#include "crashreport/diagnostics/image/FileVersion.h"

#include <cstdint>

namespace qv {

// The root block's file version (VS_FIXEDFILEINFO dwFileVersionMS, dwFileVersionLS) as one
// 64-bit value; 0 when the file is missing or has no version resource.
uint64_t ReadFileVersion(const char* fileName);

} // namespace qv
