// The packing step: from a linked image that still carries DWARF, keep a copy of it, strip
// the debug sections with binutils' strip, append the packed blob to the resource placeholder
// "EXCEPT" of type "OST" (moving only the sections behind the resources), and prove that the
// code and everything before the resources are byte for byte and address for address those
// of the unstripped image that the blob describes.
#pragma once

#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"
#include "tools/debugpack/DebugTable.h"
#include "tools/debugpack/PeFile.h"

#include <string>
#include <vector>

namespace qv::debugpack {

struct TPackOptions {
    std::string input;     // linked image with DWARF; replaced by the packed image
    std::string debugCopy; // where the unstripped image is kept
    std::string strip;     // the strip program for the image's target
    std::string ost;       // optional: also write the blob as companion file
    std::string stats;     // optional: sizes and counts, one "key value" per line
    bool minimal = false;  // names left out of the embedded blob; needs `ost` for the full one
};

// Reads and parses an image file; false with a reason.
bool ReadImage(const std::string& path, TPeFile& image, std::string& error);

// The DWARF sections of an image (empty spans for missing ones).
TDwarfSections DwarfSections(const TPeFile& image);

// Builds the blob of an unstripped image. `minimal` writes minimal mode (no names, bit 0).
bool BuildBlobFromImage(const TPeFile& image, bool minimal, std::vector<uint8_t>& blob,
                        diag::TPackedDebugInfo& info, TBuildStats& stats, std::string& error);

// Appends `blob` as the data of the resource placeholder; false with a reason when the image
// does not have the expected layout.
bool EmbedBlob(const TPeFile& stripped, const std::vector<uint8_t>& blob,
               std::vector<uint8_t>& packed, std::string& error);

// Checks a packed image against the unstripped one and the lists the blob was built from.
bool VerifyPacked(const TPeFile& unstripped, const TPeFile& packed,
                  const std::vector<uint8_t>& blob, const diag::TPackedDebugInfo& info,
                  bool minimal, std::string& error);

// The whole step; on failure the input image is deleted so that the next build links again.
bool Pack(const TPackOptions& options, std::string& error);

} // namespace qv::debugpack
