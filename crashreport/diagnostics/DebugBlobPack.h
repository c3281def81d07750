// The packed block that carries the debug-information stream inside a blob: unpacked length
// (4 bytes), the length of the deflate data (4 bytes, not needed by the reader), CRC-32 of the
// unpacked data (4 bytes) and a raw deflate stream, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::diag {

// The unpacked bytes; empty for a block shorter than 13 bytes, a failed inflation (the whole
// stream must be consumed and yield exactly the stated length), a CRC mismatch, or a stated
// length that no deflate stream of this size can produce (guards against huge allocations).
std::vector<uint8_t> UnpackDebugBlock(const uint8_t* block, size_t size);

// Deflates at the best compression level; empty on failure. Build-time side of the above.
std::vector<uint8_t> PackDebugBlock(const uint8_t* data, size_t size);

uint32_t DebugBlockCrc32(const uint8_t* data, size_t size);

} // namespace qv::diag
