// Decoding single instructions: lengths through every part of the encoding, targets,
// the branch-to-next rule, unreadable bytes.
#include "crashreport/diagnostics/x86/X86Decoder.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace X86;
using X86Test::TFakeMemory;

// Every case is decoded at Base, so a relative target is Base plus the instruction length plus the
// signed displacement: E8 10 00 00 00 is five bytes long, which gives Base + 5 + 0x10 = Base +
// 0x15.
constexpr uint32_t Base = 0x00401000;
// The pointer cases carry this address as their little-endian disp32, so the expected call target
// 0x00405000 is read from memory and not taken from the instruction bytes.
constexpr uint32_t Pointer = 0x00403020; // holds 0x00405000

// None means isCall and isJump must both be false. This also covers E8 with displacement 0, a call
// to the next instruction, which is not reported as a call.
enum TKind { None, Call, Jump };

// One row of expected decoder output. When length is 0, only valid, start and the two branch flags
// are checked, and the other fields are ignored.
struct TCase {
    const char* name;
    const char* bytes;
    int length; // 0: invalid
    // Opcodes reached through the 0F escape are written as 0x0Fxx, for example 0x0F84 for jz
    // rel32. The SSE2 row expects 0x0F58 even though the F2 prefix comes first.
    uint16_t opcode;
    TKind kind;
    uint32_t target;
    // Size in bytes of the branch operand: 1 for rel8, 2 under a 66 prefix, 4 otherwise. It is 0
    // in rows that expect no call or jump.
    int operandSize;
    bool enlargeable;
};

// Displacements count from the end of the instruction. EB F0 ends at Base + 2 and goes back 0x10.
// 66 E9 10 00 ends at Base + 4, so its target is Base + 0x14 cut to 16 bits. The 66 rows check the
// 15-byte limit: fourteen prefixes plus the nop make exactly 15 bytes and decode, and one more
// prefix makes the instruction invalid.
const TCase Cases[] = {
    {"push ebp", "55", 1, 0x55, None, 0, 0, false},
    {"mov ebp, esp", "8B EC", 2, 0x8B, None, 0, 0, false},
    {"call to the next instruction is no call", "E8 00 00 00 00", 5, 0xE8, None, 0, 0, false},
    {"call rel32", "E8 10 00 00 00", 5, 0xE8, Call, Base + 0x15, 4, true},
    {"jmp rel8 to itself", "EB FE", 2, 0xEB, Jump, Base, 1, true},
    {"jmp rel8 backwards", "EB F0", 2, 0xEB, Jump, Base + 2 - 0x10, 1, true},
    {"jecxz is not enlargeable", "E3 05", 2, 0xE3, Jump, Base + 7, 1, false},
    {"loop is not enlargeable", "E2 FE", 2, 0xE2, Jump, Base, 1, false},
    {"jz rel32", "0F 84 00 01 00 00", 6, 0x0F84, Jump, Base + 0x106, 4, true},
    // The processor cuts the target of a 16-bit branch to 16 bits (Intel SDM vol. 2, JMP).
    {"jmp rel16 with operand-size prefix", "66 E9 10 00", 4, 0xE9, Jump, (Base + 0x14) & 0xFFFF, 2,
     true},
    {"far call: no target", "9A 00 10 40 00 08 00", 7, 0x9A, Call, 0, 4, false},
    {"far call with 16-bit offset", "66 9A 00 10 08 00", 6, 0x9A, Call, 0, 2, false},
    {"far jmp", "EA 00 10 40 00 08 00", 7, 0xEA, Jump, 0, 4, false},
    {"mov eax, moffs32", "A1 00 10 40 00", 5, 0xA1, None, 0, 0, false},
    {"mov eax, moffs16 under 0x67", "67 A1 00 10", 4, 0xA1, None, 0, 0, false},
    {"enter: three immediate bytes", "C8 10 00 01", 4, 0xC8, None, 0, 0, false},
    {"ret imm16", "C2 08 00", 3, 0xC2, None, 0, 0, false},
    {"SIB with disp32", "8B 84 24 00 01 00 00", 7, 0x8B, None, 0, 0, false},
    {"SIB base 5, mod 0: disp32 and no base", "8B 04 25 00 10 40 00", 7, 0x8B, None, 0, 0, false},
    {"SIB with disp8", "8B 44 24 08", 4, 0x8B, None, 0, 0, false},
    {"mod 0, r/m 5: disp32", "8B 05 00 10 40 00", 6, 0x8B, None, 0, 0, false},
    {"16-bit addressing, mod 2: disp16", "67 8B 87 00 01", 5, 0x8B, None, 0, 0, false},
    {"16-bit addressing, mod 0 r/m 6: disp16", "67 8B 06 34 12", 5, 0x8B, None, 0, 0, false},
    {"16-bit addressing, mod 1: disp8", "67 8B 47 01", 4, 0x8B, None, 0, 0, false},
    {"16-bit addressing, r/m 4 reads no SIB", "67 8B 04", 3, 0x8B, None, 0, 0, false},
    {"group F6 test: imm8", "F6 C0 01", 3, 0xF6, None, 0, 0, false},
    {"group F7 test: imm32", "F7 C0 01 00 00 00", 6, 0xF7, None, 0, 0, false},
    {"group F7 test: imm16 under 0x66", "66 F7 C0 01 00", 5, 0xF7, None, 0, 0, false},
    {"group F7 not: no immediate", "F7 D0", 2, 0xF7, None, 0, 0, false},
    {"group F7 reg 1 is invalid", "F7 C8 01 00 00 00", 0, 0xF7, None, 0, 0, false},
    {"83 /0: sign-extended imm8", "83 C4 F0", 3, 0x83, None, 0, 0, false},
    {"imul r, r/m, imm32", "69 C0 10 27 00 00", 6, 0x69, None, 0, 0, false},
    {"x87 register form", "D9 C0", 2, 0xD9, None, 0, 0, false},
    {"x87 memory form with disp8", "DD 45 F8", 3, 0xDD, None, 0, 0, false},
    {"3DNow! pfadd", "0F 0F C1 9E", 4, 0x0F0F, None, 0, 0, false},
    {"3DNow! undefined suffix", "0F 0F C1 9F", 0, 0x0F0F, None, 0, 0, false},
    {"SSE2 with mandatory prefix", "F2 0F 58 44 24 08", 6, 0x0F58, None, 0, 0, false},
    {"call through a bare pointer", "FF 15 20 30 40 00", 6, 0xFF, Call, 0x00405000, 4, false},
    {"jmp through an unreadable pointer", "FF 25 00 00 00 10", 0, 0xFF, None, 0, 0, false},
    {"call eax without tracking: no target", "FF D0", 2, 0xFF, Call, 0, 4, false},
    {"jmp [eax*4+table]: no target", "FF 24 85 00 20 40 00", 7, 0xFF, Jump, 0, 4, false},
    {"14 prefixes and nop: 15 bytes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 15, 0x90,
     None, 0, 0, false},
    {"15 prefixes and nop: too long", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 0, 0, None,
     0, 0, false},
    {"two-byte escape alone at the end of memory", "0F", 0, 0, None, 0, 0, false},
};

TEST(X86Decoder, DecodesLengthsAndTargets) {
    for (size_t i = 0; i < std::size(Cases); ++i) {
        const TCase& c = Cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
        // Each case gets fresh memory, so trailing bytes from a longer earlier case cannot extend
        // a shorter one, and Pointer is written again each time.
        TFakeMemory memory;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(X86Test::ParseHex(c.bytes, bytes));
        memory.Put(Base, bytes);
        memory.Put32(Pointer, 0x00405000);
        const TCodeInfo info = DecodeInstruction(memory, Base, nullptr, false);
        EXPECT_EQ(info.valid, c.length != 0);
        EXPECT_EQ(info.start, Base);
        // An invalid instruction must report neither a call nor a jump, whatever its opcode bytes.
        if (c.length == 0) {
            EXPECT_FALSE(info.isCall || info.isJump);
            continue;
        }
        // The length is end minus start in unsigned arithmetic, so an end below start would show
        // up as a huge length, not a negative one.
        EXPECT_EQ(info.end - info.start, static_cast<uint32_t>(c.length));
        EXPECT_EQ(info.opcode, c.opcode);
        EXPECT_EQ(info.isCall, c.kind == Call);
        EXPECT_EQ(info.isJump, c.kind == Jump);
        EXPECT_EQ(info.target, c.target);
        EXPECT_EQ(info.operandSize, c.operandSize);
        EXPECT_EQ(info.enlargeable, c.enlargeable);
    }
}

// The relative call keeps its rel32 right after the opcode, at Base + 1, and has no pointer. The
// indirect FF 15 at Base + 5 has its disp32 after the opcode and ModRM byte, at Base + 7, and that
// disp32 is the Pointer the target was read from.
TEST(X86Decoder, LocationsOfTargetOperands) {
    TFakeMemory memory;
    memory.Put(Base, X86Test::Bytes({0xE8, 0x10, 0, 0, 0, 0xFF, 0x15, 0x20, 0x30, 0x40, 0x00}));
    memory.Put32(Pointer, 0x00405000);
    const TCodeInfo call = DecodeInstruction(memory, Base, nullptr, false);
    EXPECT_TRUE(call.relativeTarget);
    EXPECT_EQ(call.operandLocation, Base + 1);
    EXPECT_EQ(call.pointerLocation, 0u);
    const TCodeInfo indirect = DecodeInstruction(memory, Base + 5, nullptr, false);
    EXPECT_FALSE(indirect.relativeTarget);
    EXPECT_EQ(indirect.operandLocation, Base + 7);
    EXPECT_EQ(indirect.pointerLocation, Pointer);
}

TEST(X86Decoder, UnreadableBytesMakeTheInstructionInvalid) {
    // mov eax, [ebp+disp32] whose last displacement byte cannot be read.
    TFakeMemory memory;
    // ModRM 85 needs a four-byte displacement, but only three displacement bytes follow it, so the
    // fourth read fails.
    memory.Put(Base, X86Test::Bytes({0x8B, 0x85, 0x10, 0x20, 0x30}));
    TInstruction in;
    EXPECT_FALSE(DecodeInstructionParts(memory, Base, nullptr, false, in));
    EXPECT_EQ(in.info.end, Base + 5); // the bytes that could be read
    // Nothing readable at all.
    const TCodeInfo nothing = DecodeInstruction(memory, 0x10000000, nullptr, false);
    EXPECT_FALSE(nothing.valid);
    EXPECT_EQ(nothing.end, 0x10000000u);
    // A hole right behind a complete instruction does not matter.
    memory.Put(Base + 0x100, X86Test::Bytes({0x55}));
    EXPECT_TRUE(DecodeInstruction(memory, Base + 0x100, nullptr, false).valid);
}

// Each input stops at exactly one reason. For example, the FF 25 row fails only when reading its
// pointer, after all its own bytes were read. A plain nop succeeds and keeps the reason None.
TEST(X86Decoder, InvalidInstructionsTellWhy) {
    struct TReasonCase {
        const char* bytes;
        TInvalidReason reason;
    };
    const TReasonCase cases[] = {
        {"8B 85 10", TInvalidReason::Unreadable},
        {"66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", TInvalidReason::TooLong},
        {"0F 38 00 C1", TInvalidReason::UndefinedOpcode},
        {"F7 C8 01 00 00 00", TInvalidReason::UndefinedOpcode}, // group row
        {"0F C7 C8", TInvalidReason::ValidityRule},
        {"FF 25 00 00 00 10", TInvalidReason::UnreadablePointer},
        {"90", TInvalidReason::None},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].bytes);
        TFakeMemory memory;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(X86Test::ParseHex(cases[i].bytes, bytes));
        memory.Put(Base, bytes);
        TInstruction in;
        EXPECT_EQ(DecodeInstructionParts(memory, Base, nullptr, false, in),
                  cases[i].reason == TInvalidReason::None);
        EXPECT_EQ(in.invalidReason, cases[i].reason);
    }
}

// Decoding must not wrap past 0xFFFFFFFF to 0. The two-byte mov fills the last two bytes exactly,
// and the later one-byte push overwrites the last of them. Both are rejected because their end
// would wrap to 0, even though every byte can be read.
TEST(X86Decoder, InstructionAtTheTopOfTheAddressSpaceDoesNotWrap) {
    TFakeMemory memory;
    memory.Put(0xFFFFFFFE, X86Test::Bytes({0x8B, 0xEC}));
    EXPECT_FALSE(DecodeInstruction(memory, 0xFFFFFFFE, nullptr, false).valid);
    memory.Put(0xFFFFFFFF, X86Test::Bytes({0x55}));
    EXPECT_FALSE(DecodeInstruction(memory, 0xFFFFFFFF, nullptr, false).valid);
}

TEST(X86Decoder, PartsForTheRenderer) {
    TFakeMemory memory;
    // lock cmpxchg fs:[ebx+esi*4-16], ecx
    memory.Put(Base, X86Test::Bytes({0x64, 0xF0, 0x0F, 0xB1, 0x4C, 0xB3, 0xF0}));
    TInstruction in;
    ASSERT_TRUE(DecodeInstructionParts(memory, Base, nullptr, false, in));
    EXPECT_EQ(in.segment, 4);
    EXPECT_TRUE(in.prefixes & PrefixLock);
    EXPECT_TRUE(in.memory);
    EXPECT_EQ(in.mem.base, 3);
    EXPECT_EQ(in.mem.index, 6);
    EXPECT_EQ(in.mem.scale, 4);
    EXPECT_EQ(in.mem.displacement, -16);
    EXPECT_EQ(in.mem.displacementSize, 1);
    EXPECT_EQ(in.reg, 1);
    // byteCount covers all seven bytes, including the segment and lock prefixes.
    EXPECT_EQ(in.byteCount, 7);
}

} // namespace
