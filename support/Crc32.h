// CRC-32 of ISO 3309 as used by ZIP and PNG: reflected polynomial EDB88320, start value all
// ones, result complemented. Crc32Update works on the uncomplemented register, so
// Crc32(data) == ~Crc32Update(0xFFFFFFFF, data) and a checksum can be built piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

uint32_t Crc32Update(uint32_t crcRegister, const void* data, size_t length);

inline uint32_t Crc32(const void* data, size_t length) {
    return ~Crc32Update(0xFFFFFFFFu, data, length);
}

inline uint32_t Crc32(std::string_view bytes) {
    return Crc32(bytes.data(), bytes.size());
}

} // namespace qv
