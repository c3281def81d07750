/*
 * Computes CRC-32 a byte at a time through a 256-entry table built at compile time, and leaves the
 * start value and the final complement to the inline wrappers in the header.
 */
#include "support/Crc32.h"

#include <array>

namespace qv {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Each entry is the register after eight bit-steps applied to the byte n alone.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32Update(uint32_t crcRegister, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i)
        crcRegister = kTable[(crcRegister ^ p[i]) & 0xFF] ^ (crcRegister >> 8);
    return crcRegister;
}

} // namespace qv
