// Build-time side of the packed debug-information blob: writes the packed stream from lists
// with addresses relative to the base of code, and wraps a stream into a blob (packed block,
// scrambled payload, header). Used by the packing tool and by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::diag {

struct TPackedSegment {
    uint32_t start = 0; // relative to the base of code
    uint32_t length = 0;
    std::string name;
    uint8_t lineInfo = 0; // stored in minimal mode only
};

struct TPackedPublic {
    std::string name;
    uint32_t address = 0; // relative to the base of code
    uint32_t length = 0;  // bytes of the routine; 0 = end unknown (written from version 4 on)
};

struct TPackedLine {
    int32_t line = 0;
    uint32_t address = 0; // relative to the base of code
};

struct TPackedDebugInfo {
    std::vector<TPackedSegment> segments; // sorted by start
    std::vector<TPackedPublic> publics;   // sorted by address
    std::vector<TPackedLine> lines;       // sorted by address
    bool hasEntryPoint = false;
    uint32_t entryPoint = 0; // relative to the base of code
};

// The packed stream of blob format `version` (2, 3 or 4). Names longer than 255 bytes are cut
// to 255. In minimal mode no names are written and each segment stores its line-info byte.
// From version 4 on each public is followed by its length.
std::vector<uint8_t> WritePackedStream(const TPackedDebugInfo& info, bool minimal,
                                       uint32_t version);

struct TDebugBlobOptions {
    uint32_t version = 4; // the stream must be of this version; 2 writes no identity and flags
    uint32_t identity1 = 0;
    uint32_t identity2 = 0;
    uint32_t flags = 0; // bit 0: minimal debug information
};

// Header + scrambled packed block of `stream` (deflated at zlib's best level: this runs at build
// time, and readers take any raw deflate stream); empty when deflating failed.
std::vector<uint8_t> BuildDebugBlob(const std::vector<uint8_t>& stream,
                                    const TDebugBlobOptions& options);

// Appends the compact-integer encoding of `value` (one byte, or 0x80 and 4 bytes).
void AppendCompactInt(std::vector<uint8_t>& out, int32_t value);
void AppendUInt32(std::vector<uint8_t>& out, uint32_t value);
void AppendShortString(std::vector<uint8_t>& out, const std::string& text);

// The packed block (support/Compression.h's format) of `data` at the best compression level.
std::vector<uint8_t> PackDebugBlock(const uint8_t* data, size_t size);

} // namespace qv::diag
