// Packed blocks come from module files on disk: any bytes must give either the unpacked data
// (matching its stated length and CRC-32) or nothing, without crashing, hanging or allocating
// more than the stream can fill.
#include "support/Compression.h"
#include "support/Crc32.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    const std::string unpacked = qv::UnpackBlock(block);
    if (unpacked.empty()) return 0;
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(data[at]) | (data[at + 1] << 8) | (data[at + 2] << 16) |
               (static_cast<uint32_t>(data[at + 3]) << 24);
    };
    if (unpacked.size() != le32(0) || qv::Crc32(unpacked) != le32(8)) std::abort();
    // What was unpacked packs again and comes back the same.
    if (qv::UnpackBlock(qv::PackBlock(unpacked)) != unpacked) std::abort();
    return 0;
}
