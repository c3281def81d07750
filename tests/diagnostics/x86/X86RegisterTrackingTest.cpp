// Register tracking over short instruction sequences: constants loaded, copied, forgotten,
// and calls and jumps through registers resolved with them.
#include "crashreport/diagnostics/x86/X86Decoder.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace X86;

// The address each sequence is written to; the operandLocation values are given relative to it.
constexpr uint32_t Base = 0x00401000;

// One sequence and its expected outcome. operandLocation is the address of the immediate that gave
// the register its value, for example Base + 1 right after B8's single opcode byte, and 0 when
// unresolved.
struct TSequence {
    const char* name;
    const char* bytes; // the last instruction is the call or jump looked at
    uint32_t target;   // 0: unresolved
    uint32_t operandLocation;
};

// The two "call [ebx]" cases load ebx with 0x00403000, where the test places a pointer.
const TSequence Sequences[] = {
    {"mov eax, imm32; call eax", "B8 00 20 40 00 FF D0", 0x00402000, Base + 1},
    {"mov r/m32, imm32 (register form); jmp ecx", "C7 C1 00 20 40 00 FF E1", 0x00402000, Base + 2},
    {"mov eax, imm32; mov ecx, eax (89); call ecx", "B8 00 20 40 00 89 C1 FF D1", 0x00402000,
     Base + 1},
    {"mov eax, imm32; mov ecx, eax (8B); call ecx", "B8 00 20 40 00 8B C8 FF D1", 0x00402000,
     Base + 1},
    {"a call forgets eax", "B8 00 20 40 00 E8 00 01 00 00 FF D0", 0, 0},
    {"a call keeps ebx", "BB 00 20 40 00 E8 00 01 00 00 FF D3", 0x00402000, Base + 1},
    {"a 16-bit mov forgets", "B8 00 20 40 00 66 B8 00 00 FF D0", 0, 0},
    {"inc forgets", "B8 00 20 40 00 40 FF D0", 0, 0},
    {"mov ah, imm8 forgets eax", "B8 00 20 40 00 B4 05 FF D0", 0, 0},
    {"mov al writes eax through the r/m byte form", "B8 00 20 40 00 88 C8 FF D0", 0, 0},
    {"cdq forgets edx, keeps eax", "B8 00 20 40 00 99 FF D0", 0x00402000, Base + 1},
    {"cdq forgets edx", "BA 00 20 40 00 99 FF D2", 0, 0},
    {"rep movsd forgets ecx", "B9 00 20 40 00 F3 A5 FF D1", 0, 0},
    {"cpuid forgets ebx", "BB 00 20 40 00 0F A2 FF D3", 0, 0},
    {"xchg forgets both", "B8 00 20 40 00 87 C3 FF D3", 0, 0},
    {"mov esp, imm32 is never a constant", "BC 00 20 40 00 FF D4", 0, 0},
    {"cmp shares the write bits of the arithmetic rows", "B8 00 20 40 00 3B C1 FF D0", 0, 0},
    {"call [ebx] reads the pointer at ebx", "BB 00 30 40 00 FF 13", 0x00405000, Base + 1},
    {"call [ebx+4] has a displacement: unresolved", "BB 00 30 40 00 FF 53 04", 0, 0},
};

TEST(X86RegisterTracking, ResolvesBranchesThroughKnownRegisters) {
    for (size_t i = 0; i < std::size(Sequences); ++i) {
        const TSequence& s = Sequences[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << s.name);
        X86Test::TFakeMemory memory;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(X86Test::ParseHex(s.bytes, bytes));
        memory.Put(Base, bytes);
        // The pointer for the memory-operand cases: the call through [ebx] with ebx = 0x00403000
        // reads 0x00405000 here.
        memory.Put32(0x00403000, 0x00405000);
        TRegisterState state;
        TCodeInfo info;
        // Each instruction is decoded in turn with one shared state, so later ones see what
        // earlier ones wrote; after the loop, info describes the last instruction, the call or
        // jump under test.
        for (uint32_t at = Base; at < Base + bytes.size(); at = info.end) {
            info = DecodeInstruction(memory, at, &state, true);
            ASSERT_TRUE(info.valid) << "at +" << at - Base;
        }
        EXPECT_TRUE(info.isCall || info.isJump);
        EXPECT_EQ(info.target, s.target);
        EXPECT_EQ(info.operandLocation, s.operandLocation);
    }
}

// With tracking off, the mov leaves eax unknown, and an eax preset by hand is not used to resolve
// the "call eax" at Base + 5.
TEST(X86RegisterTracking, WithoutTrackingTheStateIsNeitherReadNorChanged) {
    X86Test::TFakeMemory memory;
    memory.Put(Base, X86Test::Bytes({0xB8, 0x00, 0x20, 0x40, 0x00, 0xFF, 0xD0}));
    TRegisterState state;
    DecodeInstruction(memory, Base, &state, false);
    EXPECT_EQ(state.values[0], 0u);
    state.values[0] = 0x00402000;
    EXPECT_EQ(DecodeInstruction(memory, Base + 5, &state, false).target, 0u);
}

// A merge keeps a register only when both states agree: register 0 keeps its value and source,
// register 1 differs and register 2 is known in only one state, so both become 0.
TEST(X86RegisterTracking, MergeKeepsAgreeingValues) {
    TRegisterState a, b;
    a.values[0] = b.values[0] = 5;
    a.sources[0] = b.sources[0] = 0x100;
    a.values[1] = 6;
    b.values[1] = 7;
    a.values[2] = 8;
    a.MergeWith(b);
    EXPECT_EQ(a.values[0], 5u);
    EXPECT_EQ(a.sources[0], 0x100u);
    EXPECT_EQ(a.values[1], 0u);
    EXPECT_EQ(a.values[2], 0u);
    EXPECT_TRUE(a.SameValues(a));
    // Compared with a default state, which holds 0 in every register, the value 5 kept in register
    // 0 makes the two differ.
    EXPECT_FALSE(a.SameValues(TRegisterState{}));
}

} // namespace
