// The .eh_frame reader on hand-made sections: CIE and FDE layout with the encodings GCC uses,
// the rows of CFA programs at given addresses (table), unwinding steps, and malformed sections
// (lengths past the end, bad CIE pointers, unknown opcodes, deep remember_state), which give no
// information instead of a fault. The comparison with objdump on a real program is the Windows
// test diagnostics_stackwalk_cfi.
#include "crashreport/diagnostics/stackwalk/EhFrame.h"
#include "tests/diagnostics/stackwalk/EhFrameBuilder.h"
#include "tests/diagnostics/stackwalk/StackWalkTestSupport.h"

#include <gtest/gtest.h>

namespace {

using qv::diag::TCfiRegKind;
using qv::diag::TCfiRow;
using qv::diag::TEhFrameIndex;
using qv::diag::TEhFrameSection;
using StackWalkTest::TBlockMemory;

constexpr uint32_t Section = 0x00500000;
constexpr uint32_t Code = 0x00401000;

using StackWalkTest::Put32;

// The builder for sections at Section.
struct TSectionBuilder : StackWalkTest::TEhFrameBuilder {
    TSectionBuilder() : TEhFrameBuilder(Section) {}
};

// The program of a routine without frame pointer, then one with (as GCC emits them):
//   00401000: push ebx           +1: def_cfa_offset 8, offset ebx
//   ...       sub esp, 24        +4: def_cfa_offset 32
//   ...       remember; def_cfa_offset 4 at the ret; restore after it
//   00401100: push ebp; mov ebp, esp: def_cfa_offset 8, offset ebp at cfa-8, def_cfa_register ebp
const std::vector<uint8_t> NoFramePointer = {0x41, 0x0E, 0x08, 0x83, 0x02, 0x43, 0x0E,
                                             0x20, 0x4A, 0x0A, 0x0E, 0x04, 0x41, 0x0B};
const std::vector<uint8_t> WithFramePointer = {0x41, 0x0E, 0x08, 0x85, 0x02, 0x42, 0x0D,
                                               0x05, 0x45, 0xC5, 0x0C, 0x04, 0x04};

TEST(EhFrame, RowsOfGccPrograms) {
    TSectionBuilder builder;
    builder.Fde(Code, 0x40, NoFramePointer);
    builder.Fde(Code + 0x100, 0x80, WithFramePointer);
    TBlockMemory memory;
    memory.Put(Section, builder.bytes);
    TEhFrameIndex index;
    ASSERT_TRUE(index.Build(memory, {Section, static_cast<uint32_t>(builder.bytes.size())}));
    EXPECT_EQ(index.FdeCount(), 2u);
    struct TCase {
        uint32_t pc;
        bool found;
        uint8_t cfaRegister;
        int32_t cfaOffset;
        TCfiRegKind ebp;
        int32_t ebpOffset;
    };
    const TCase cases[] = {
        {Code, true, 4, 4, TCfiRegKind::SameValue, 0},     // entry: CIE rules
        {Code + 1, true, 4, 8, TCfiRegKind::SameValue, 0}, // after push ebx
        {Code + 3, true, 4, 8, TCfiRegKind::SameValue, 0},
        {Code + 4, true, 4, 32, TCfiRegKind::SameValue, 0}, // after sub esp
        {Code + 13, true, 4, 32, TCfiRegKind::SameValue, 0},
        {Code + 14, true, 4, 4, TCfiRegKind::SameValue, 0},  // at the ret (remembered)
        {Code + 15, true, 4, 32, TCfiRegKind::SameValue, 0}, // restored after it
        {Code + 0x3F, true, 4, 32, TCfiRegKind::SameValue, 0},
        {Code + 0x40, false, 0, 0, TCfiRegKind::SameValue, 0}, // past the FDE
        {Code - 1, false, 0, 0, TCfiRegKind::SameValue, 0},
        {Code + 0x101, true, 4, 8, TCfiRegKind::AtCfa, -8}, // push ebp
        {Code + 0x103, true, 5, 8, TCfiRegKind::AtCfa, -8}, // mov ebp, esp
        {Code + 0x107, true, 5, 8, TCfiRegKind::AtCfa, -8},
        {Code + 0x108, true, 4, 4, TCfiRegKind::SameValue, 0}, // restore ebp; def_cfa esp+4
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TCfiRow row;
        ASSERT_EQ(index.RowAt(memory, c.pc, row), c.found) << "case " << i;
        if (!c.found) continue;
        EXPECT_TRUE(row.cfaKnown) << "case " << i;
        EXPECT_EQ(row.cfaRegister, c.cfaRegister) << "case " << i;
        EXPECT_EQ(row.cfaOffset, c.cfaOffset) << "case " << i;
        EXPECT_EQ(row.returnAddress.kind, TCfiRegKind::AtCfa) << "case " << i;
        EXPECT_EQ(row.returnAddress.offset, -4) << "case " << i;
        EXPECT_EQ(row.ebp.kind, c.ebp) << "case " << i;
        if (c.ebp == TCfiRegKind::AtCfa) {
            EXPECT_EQ(row.ebp.offset, c.ebpOffset) << "case " << i;
        }
    }
}

// Linked sections hold each object's entries in turn, and a terminator (a zero length) may
// sit between them: the entries after it still count.
TEST(EhFrame, EntriesAfterAZeroTerminatorAreIndexed) {
    TSectionBuilder first;
    first.Fde(Code, 0x40, NoFramePointer);
    const uint32_t secondAt = static_cast<uint32_t>(first.bytes.size()) + 4;
    TSectionBuilder second;
    second.Fde(Code + 0x100, 0x80, {});
    std::vector<uint8_t> bytes = first.bytes;
    Put32(bytes, 0);
    // The second object's pc_begin is relative to its own field, which moves by secondAt.
    const uint32_t field = 24 + 8; // pc_begin of the FDE after the 24-byte CIE
    uint32_t value = 0;
    std::memcpy(&value, second.bytes.data() + field, 4);
    value -= secondAt;
    std::memcpy(second.bytes.data() + field, &value, 4);
    bytes.insert(bytes.end(), second.bytes.begin(), second.bytes.end());
    TBlockMemory memory;
    memory.Put(Section, bytes);
    TEhFrameIndex index;
    ASSERT_TRUE(index.Build(memory, {Section, static_cast<uint32_t>(bytes.size())}));
    EXPECT_EQ(index.FdeCount(), 2u);
    uint32_t start = 0, end = 0;
    ASSERT_TRUE(index.Covers(Code + 0x120, &start, &end));
    EXPECT_EQ(start, Code + 0x100);
    EXPECT_EQ(end, Code + 0x180);
}

TEST(EhFrame, UnwindStepsThroughBothKindsOfFrame) {
    TSectionBuilder builder;
    builder.Fde(Code, 0x40, NoFramePointer);
    builder.Fde(Code + 0x100, 0x80, WithFramePointer);
    TBlockMemory memory;
    memory.Put(Section, builder.bytes);
    TEhFrameIndex index;
    ASSERT_TRUE(index.Build(memory, {Section, static_cast<uint32_t>(builder.bytes.size())}));
    // Stack: the routine without frame pointer at Code + 8 (CFA = esp + 32), called from the
    // one with (at Code + 0x104: CFA = ebp + 8, ebp saved at CFA - 8).
    TBlockMemory stack;
    constexpr uint32_t Esp = 0x00200000;
    stack.Put(Esp, std::vector<uint8_t>(0x100, 0));
    stack.Put32(Esp + 28, Code + 0x105); // return address into the second routine
    stack.Put32(Esp + 0x40, Esp + 0x80); // its saved ebp (the caller's)
    stack.Put32(Esp + 0x44, 0x00401234); // its return address
    qv::diag::TUnwindRegs regs{Code + 8, Esp, Esp + 0x40, true}, caller;
    uint32_t slot = 0;
    TCfiRow row;
    ASSERT_TRUE(index.RowAt(memory, regs.eip, row));
    ASSERT_TRUE(qv::diag::UnwindStep(stack, row, regs, caller, slot));
    EXPECT_EQ(slot, Esp + 28);
    EXPECT_EQ(caller.eip, Code + 0x105);
    EXPECT_EQ(caller.esp, Esp + 32);
    EXPECT_EQ(caller.ebp, Esp + 0x40); // unchanged
    ASSERT_TRUE(index.RowAt(memory, caller.eip - 1, row));
    regs = caller;
    ASSERT_TRUE(qv::diag::UnwindStep(stack, row, regs, caller, slot));
    EXPECT_EQ(slot, Esp + 0x44);
    EXPECT_EQ(caller.eip, 0x00401234u);
    EXPECT_EQ(caller.esp, Esp + 0x48);
    EXPECT_EQ(caller.ebp, Esp + 0x80);
    // A CFA below the stack pointer is no step.
    row.cfaRegister = 5;
    row.cfaOffset = -0x100;
    EXPECT_FALSE(qv::diag::UnwindStep(stack, row, regs, caller, slot));
}

TEST(EhFrame, MalformedSectionsGiveNoInformation) {
    struct TCase {
        const char* what;
        size_t at; // byte to change (from the end when `fromEnd`)
        std::vector<uint8_t> with;
        bool fromEnd;
        bool buildSucceeds;
        bool rowFound;
    };
    const TCase cases[] = {
        {"CIE length past the end", 0, {0xFF, 0xFF, 0x00, 0x00}, false, false, false},
        {"64-bit length", 0, {0xFF, 0xFF, 0xFF, 0xFF}, false, false, false},
        {"CIE version 2", 8, {2}, false, false, false},
        {"FDE points before the section", 28, {0xFF, 0xFF, 0x00, 0x00}, false, false, false},
        {"unknown opcode", 41, {0x3F}, false, true, false},
        {"restore_state without remember", 41, {0x0B}, false, true, false},
        {"def_cfa_expression", 41, {0x0F, 0x00}, false, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TSectionBuilder builder;
        builder.Fde(Code, 0x40, {0x41, 0x0E, 0x08, 0x00, 0x00, 0x00});
        std::copy(c.with.begin(), c.with.end(), builder.bytes.begin() + static_cast<long>(c.at));
        TBlockMemory memory;
        memory.Put(Section, builder.bytes);
        TEhFrameIndex index;
        EXPECT_EQ(index.Build(memory, {Section, static_cast<uint32_t>(builder.bytes.size())}),
                  c.buildSucceeds)
            << "case " << i << ": " << c.what;
        TCfiRow row;
        EXPECT_EQ(index.RowAt(memory, Code + 2, row), c.rowFound) << "case " << i << ": " << c.what;
        if (c.rowFound) {
            EXPECT_FALSE(row.cfaKnown) << "case " << i << ": " << c.what;
        }
    }
    // remember_state nested beyond the limit.
    TSectionBuilder deep;
    deep.Fde(Code, 0x40, std::vector<uint8_t>(40, 0x0A));
    TBlockMemory memory;
    memory.Put(Section, deep.bytes);
    TEhFrameIndex index;
    ASSERT_TRUE(index.Build(memory, {Section, static_cast<uint32_t>(deep.bytes.size())}));
    TCfiRow row;
    EXPECT_FALSE(index.RowAt(memory, Code + 1, row));
    // A section that is not readable at all.
    TBlockMemory empty;
    EXPECT_FALSE(index.Build(empty, {Section, 0x100}));
    EXPECT_EQ(index.FdeCount(), 0u);
}

} // namespace
