// Every validity rule of the decoder with an accepted and a rejected encoding.
#include "crashreport/diagnostics/x86/X86Decoder.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace X86;

// One decoder rule with an encoding it accepts and one it rejects.
struct TRuleCase {
    const char* rule;
    const char* valid;
    const char* invalid;
};

// Within most pairs only the ModRM byte or a prefix differs; for "lea: memory only", 45 has mod 01
// and addresses [ebp+8], while C0 has mod 11 and names a register.
const TRuleCase Cases[] = {
    {"bound: memory only", "62 00", "62 C0"},
    {"lea: memory only", "8D 45 08", "8D C0"},
    {"les: memory only", "C4 00", "C4 C0"},
    {"lds: memory only", "C5 00", "C5 C0"},
    {"mov r/m, sreg: reg < 6", "8C D8", "8C F0"},
    {"mov sreg, r/m: reg < 6", "8E D8", "8E F8"},
    {"FE: inc/dec only", "FE C8", "FE D0"},
    {"FF: reg 7 undefined", "FF F0", "FF F8"},
    {"FF: far call only with memory", "FF 18", "FF D8"},
    {"FF: far jmp only with memory", "FF 28", "FF E8"},
    {"D9: register forms without operation", "D9 D0", "D9 D1"},
    {"D9: E2", "D9 E1", "D9 E2"},
    {"D9: EF", "D9 EE", "D9 EF"},
    {"DA: E8", "DA E9", "DA E8"},
    {"DA: EA..EF", "DA 00", "DA EC"},
    {"DB: E5..E7", "DB E3", "DB E6"},
    {"DF: E1..E7", "DF E0", "DF E1"},
    {"0F00: reg < 6", "0F 00 D8", "0F 00 F0"},
    {"0F01: reg 5 undefined", "0F 01 38", "0F 01 28"},
    {"0F01: reg 0..3 register forms only where named", "0F 01 D0", "0F 01 D2"},
    {"0F01: rdtscp, not swapgs (64-bit only)", "0F 01 F9", "0F 01 F8"},
    {"0F01: smsw any register, invlpg memory only", "0F 01 E3", "0F 01 FA"},
    {"C6: reg 0, or F8 (xabort)", "C6 F8 10", "C6 C8 10"},
    {"C7: reg 0, or F8 (xbegin)", "C7 F8 00 00 00 00", "C7 08 00 00 00 00"},
    {"8F: reg 0 only", "8F 00", "8F 08"},
    {"0F50: register operand", "0F 50 C1", "0F 50 00"},
    {"0FC7: cmpxchg8b needs memory", "0F C7 0E", "0F C7 CE"},
    {"0FC7: rdrand register only", "0F C7 F0", "0F C7 30"},
    {"lock: memory destination", "F0 01 00", "F0 01 C0"},
    {"lock: lockable instruction", "F0 FF 00", "F0 FF 30"},
    {"lock: not cmp", "F0 80 30 01", "F0 80 38 01"},
    {"lock: not mov", "F0 0F C1 08", "F0 8B 08"},
    {"VEX: L0 only", "C5 F9 6E C0", "C5 FD 6E C0"},
    {"VEX: L1 only", "C4 E3 7D 18 C1 01", "C4 E3 79 18 C1 01"},
    {"VEX: W0 only", "C4 E2 79 18 00", "C4 E2 F9 18 00"},
    {"VEX: unused vvvv must be 1111", "C5 F8 28 C1", "C5 F0 28 C1"},
    {"VEX: memory only", "C5 F8 2B 00", "C5 F8 2B C0"},
    {"VEX: register only", "C5 F8 50 C1", "C5 F8 50 01"},
    {"VEX: undefined opcode", "C5 F8 58 C1", "C5 F8 24 C1"},
    {"VEX: undefined map", "C4 E2 7D 58 C1", "C4 E4 7D 58 C1"},
    {"VEX: no 0x66 before VEX", "C5 F9 EF C0", "66 C5 F9 EF C0"},
    {"VEX: VSIB needs a SIB byte", "C4 E2 79 90 0C 90", "C4 E2 79 90 08"},
    {"VEX: reg-field group", "C5 F9 71 D0 03", "C5 F9 71 C0 03"},
    {"0F0D: memory and reg < 2", "0F 0D 08", "0F 0D 10"},
    {"0F0D: register form", "0F 0D 00", "0F 0D C0"},
    {"0F0F: defined suffix", "0F 0F C1 B4", "0F 0F C1 B5"},
    {"0F18: memory and reg < 4", "0F 18 18", "0F 18 20"},
    {"0F18: register form", "0F 18 00", "0F 18 C0"},
    {"0F20: register operand", "0F 20 C0", "0F 20 00"},
    {"0F23: register operand", "0F 23 F8", "0F 23 38"},
    {"0F6C: needs 0x66", "66 0F 6C C1", "0F 6C C1"},
    {"0F6D: needs 0x66", "66 0F 6D C1", "0F 6D C1"},
    {"0F71: register and reg 2, 4, 6", "0F 71 E0 03", "0F 71 D8 03"},
    {"0F71: memory", "0F 71 D0 03", "0F 71 10 03"},
    {"0F72: reg 6", "0F 72 F0 03", "0F 72 F8 03"},
    {"0F73: reg 3 and 7", "66 0F 73 F8 03", "0F 73 E0 03"},
    {"0F7C: 0x66 or 0xF2", "F2 0F 7C C1", "0F 7C C1"},
    {"0F7D: 0x66 or 0xF2", "66 0F 7D C1", "F3 0F 7D C1"},
    {"0FD0: 0x66 or 0xF2", "66 0F D0 C1", "0F D0 C1"},
    {"0FAE: reg 7 both forms", "0F AE F8", "0F AE E0"},
    {"0FAE: reg <= 3 with memory", "0F AE 18", "0F AE D8"},
    {"0FAE: reg >= 5 with a register", "0F AE E8", "0F AE 28"},
    {"0FB2: memory", "0F B2 00", "0F B2 C0"},
    {"0FB4: memory", "0F B4 00", "0F B4 C0"},
    {"0FB5: memory", "0F B5 00", "0F B5 C0"},
    {"0FC3: memory", "0F C3 00", "0F C3 C0"},
    {"0FBA: reg > 3", "0F BA E0 03", "0F BA D8 03"},
    {"0FD6: a prefix", "66 0F D6 C1", "0F D6 C1"},
    {"0FE6: a prefix", "F3 0F E6 C1", "0F E6 C1"},
    {"0FF0: 0xF2", "F2 0F F0 00", "66 0F F0 00"},
    {"invalid one-byte opcode row", "90", "0F 04"},
};

// Each form gets fresh memory at 0x1000 with nothing readable after it, so no byte of one form is
// left over for the other, and decoding runs with no register state and no tracking.
TEST(X86Validity, EachRuleAcceptsAndRejects) {
    for (size_t i = 0; i < std::size(Cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << Cases[i].rule);
        for (int which = 0; which < 2; ++which) {
            X86Test::TFakeMemory memory;
            std::vector<uint8_t> bytes;
            // A malformed hex text stops the whole test, not just this case.
            ASSERT_TRUE(X86Test::ParseHex(which == 0 ? Cases[i].valid : Cases[i].invalid, bytes));
            memory.Put(0x1000, bytes);
            const TCodeInfo info = DecodeInstruction(memory, 0x1000, nullptr, false);
            EXPECT_EQ(info.valid, which == 0) << (which == 0 ? "valid form" : "invalid form");
            if (which == 0) {
                // The accepted form must use exactly all of its bytes, which catches a decoder
                // that reads too few or too many; the rejected form is checked only for being
                // invalid.
                EXPECT_EQ(info.end - info.start, bytes.size());
            }
        }
    }
}

} // namespace
