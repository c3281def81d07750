// Fuzz target of the .eh_frame reader: the input after its first 24 bytes becomes a section at
// a fixed address (the seeds are real sections of GCC's i686 output and hand-made ones); the
// first bytes choose code addresses to look up and the registers and stack of one unwinding
// step. Nothing may crash, hang or read outside the section and the stack; a found row must
// belong to an FDE that covers the address.
#include "crashreport/diagnostics/stackwalk/EhFrame.h"
#include "tests/diagnostics/stackwalk/StackWalkTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t SectionAddress = 0x00485000; // where the seeds' sections were linked
constexpr uint32_t CodeAddress = 0x00401000;
constexpr uint32_t StackAddress = 0x00200000;

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t Head = 24;
    if (size < Head) return 0;
    StackWalkTest::TBlockMemory memory;
    const std::vector<uint8_t> section(data + Head, data + size);
    if (!section.empty()) memory.Put(SectionAddress, section);
    qv::diag::TEhFrameIndex index;
    index.Build(memory, {SectionAddress, static_cast<uint32_t>(section.size())});
    // A stack of 256 bytes made of the head bytes, repeated.
    StackWalkTest::TBlockMemory stack;
    std::vector<uint8_t> words(256);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = data[i % Head];
    stack.Put(StackAddress, words);
    for (int q = 0; q < 4; ++q) {
        const uint32_t pc = CodeAddress + (Le32(data + q * 4) & 0x7FFFF);
        qv::diag::TCfiRow row;
        if (!index.RowAt(memory, pc, row)) continue;
        uint32_t start = 0, end = 0;
        if (!index.Covers(pc, &start, &end) || pc < start || pc >= end || row.fdeStart != start)
            std::abort();
        qv::diag::TUnwindRegs regs{pc, StackAddress + (data[16] & 0xFC),
                                   StackAddress + (data[17] & 0xFC), (data[18] & 1) != 0,
                                   (data[18] & 2) != 0};
        qv::diag::TUnwindRegs caller;
        uint32_t slot = 0;
        if (qv::diag::UnwindStep(stack, row, regs, caller, slot) &&
            (caller.esp <= regs.esp || slot < regs.esp))
            std::abort();
    }
    return 0;
}
