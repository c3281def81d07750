// Builds .eh_frame sections for the stack walker's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace StackWalkTest {

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A section of one CIE ("zR", pcrel|sdata4, code align 1, data align -4, return column 8,
// initial rules CFA = esp + 4, eip at CFA - 4, as GCC writes for i386) and FDEs, each
// covering [begin, begin + size) with its own program.
struct TEhFrameBuilder {
    explicit TEhFrameBuilder(uint32_t sectionAddress) : section(sectionAddress) { Cie(); }
    uint32_t section;
    std::vector<uint8_t> bytes;

    void Cie() {
        std::vector<uint8_t> body;
        Put32(body, 0); // CIE id
        body.push_back(1);
        body.insert(body.end(), {'z', 'R', 0});                  // augmentation
        body.insert(body.end(), {0x01, 0x7C, 0x08, 0x01, 0x1B}); // aligns, column, pcrel|sdata4
        body.insert(body.end(), {0x0C, 0x04, 0x04, 0x88, 0x01, 0x00, 0x00});
        Put32(bytes, static_cast<uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    void Fde(uint32_t begin, uint32_t size, const std::vector<uint8_t>& program) {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        std::vector<uint8_t> body;
        Put32(body, at + 4); // back to the CIE at offset 0
        const uint32_t field = section + at + 8;
        Put32(body, begin - field); // pcrel
        Put32(body, size);
        body.push_back(0); // augmentation data length
        body.insert(body.end(), program.begin(), program.end());
        while ((body.size() + 4) % 4)
            body.push_back(0); // DW_CFA_nop padding
        Put32(bytes, static_cast<uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
};

} // namespace StackWalkTest
