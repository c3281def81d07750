// The opcode tables keep the documented attribute format: the telling arithmetic rows, the
// ten group rows word for word, and the mnemonic table's order and conventions.
#include "crashreport/diagnostics/x86/X86Opcodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace X86;

// Opcode row * 8 + form is checked for eight rows and six forms: row 5 form 2, for example, is
// opcode 0x2A. Forms 6 and 7 of each row are not checked here.
TEST(X86OpcodeTables, ArithmeticRowsRepeatTheTellingValues) {
    const TAttributes telling[6] = {0x4211, 0x42E4, 0x2011, 0x20E4, 0x8401, 0x8C42};
    for (int row = 0; row < 8; ++row)
        for (int form = 0; form < 6; ++form)
            EXPECT_EQ(OneByteAttributes[row * 8 + form], telling[form])
                << "opcode " << std::hex << row * 8 + form;
}

TEST(X86OpcodeTables, GroupTableHasTheDocumentedRows) {
    struct TRow {
        uint8_t opcode;
        TAttributes forms[16];
    };
    // The literal copy must match GroupTable value for value, including the 0xFFFF entries, so any
    // change to a group row must be made in both places.
    const TRow documented[GroupRowCount] = {
        {0xF6,
         {0x0510, 0xFFFF, 0x4110, 0x4110, 0x8110, 0x8110, 0x8110, 0x8110, //
          0x0510, 0xFFFF, 0x4110, 0x4110, 0x8110, 0x8110, 0x8110, 0x8110}},
        {0xF7,
         {0x0DA0, 0xFFFF, 0x41A0, 0x41A0, 0x81A0, 0x81A0, 0x81A0, 0x81A0, //
          0x0DA0, 0xFFFF, 0x41A0, 0x41A0, 0x81A0, 0x81A0, 0x81A0, 0x81A0}},
        {0xD8,
         {0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, //
          0x0036, 0x0036, 0x0030, 0x0030, 0x0036, 0x0036, 0x0036, 0x0036}},
        {0xD9,
         {0x0120, 0xFFFF, 0x0120, 0x0120, 0x0110, 0x0118, 0x0110, 0x0118, //
          0x0030, 0x0030, 0x0000, 0x0030, 0x0000, 0x0000, 0x0000, 0x0000}},
        {0xDA,
         {0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, 0x0120, //
          0x0036, 0x0036, 0x0036, 0x0036, 0xFFFF, 0x0000, 0xFFFF, 0xFFFF}},
        {0xDB,
         {0x0120, 0x0120, 0x0120, 0x0120, 0xFFFF, 0x0130, 0xFFFF, 0x0130, //
          0x0036, 0x0036, 0x0036, 0x0036, 0x0000, 0x0036, 0x0036, 0xFFFF}},
        {0xDC,
         {0x0128, 0x0128, 0x0128, 0x0128, 0x0128, 0x0128, 0x0128, 0x0128, //
          0x0236, 0x0236, 0x0030, 0x0030, 0x0236, 0x0236, 0x0236, 0x0236}},
        {0xDD,
         {0x0128, 0x0128, 0x0128, 0x0128, 0x0110, 0xFFFF, 0x0110, 0x0118, //
          0x0030, 0x0030, 0x0030, 0x0030, 0x0030, 0x0030, 0xFFFF, 0xFFFF}},
        {0xDE,
         {0x0118, 0x0118, 0x0118, 0x0118, 0x0118, 0x0118, 0x0118, 0x0118, //
          0x0236, 0x0236, 0x0030, 0x0236, 0x0236, 0x0236, 0x0236, 0x0236}},
        {0xDF,
         {0x0118, 0x0118, 0x0118, 0x0118, 0x0130, 0x0128, 0x0130, 0x0128, //
          0x0030, 0x0030, 0x0030, 0x0030, 0x0000, 0x0036, 0x0036, 0xFFFF}},
    };
    // Rows are compared by index, so GroupTable must list the group opcodes in exactly this order.
    for (int row = 0; row < GroupRowCount; ++row) {
        EXPECT_EQ(GroupTable[row].opcode, documented[row].opcode) << "row " << row;
        for (int form = 0; form < 16; ++form)
            EXPECT_EQ(GroupTable[row].forms[form], documented[row].forms[form])
                << "row " << row << " form " << form;
        // Every group opcode is marked as such in the one-byte table.
        EXPECT_EQ(OneByteAttributes[documented[row].opcode] & ModRmMask, Group) << "row " << row;
    }
}

// Each entry must start at the running offset and be followed by one zero byte. After
// MnemonicCount entries, the offset must equal the block size, so no stray bytes remain.
// MnemonicCount must stay below NoMnemonic so that NoMnemonic never indexes a real entry.
TEST(X86OpcodeTables, MnemonicTableStartsAlphabeticallyAndIsZeroSeparated) {
    const char* first[8] = {"aaa", "aad", "aam", "aas", "adc", "add", "addPS", "and"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(MnemonicText(static_cast<uint8_t>(i)), first[i]) << i;
    const std::string_view block = MnemonicBlock();
    size_t offset = 0;
    for (int i = 0; i < MnemonicCount(); ++i) {
        const std::string_view entry = MnemonicText(static_cast<uint8_t>(i));
        EXPECT_EQ(block.substr(offset, entry.size()), entry) << i;
        EXPECT_EQ(block[offset + entry.size()], '\0') << i;
        offset += entry.size() + 1;
    }
    EXPECT_EQ(offset, block.size());
    EXPECT_LT(MnemonicCount(), NoMnemonic);
}

TEST(X86OpcodeTables, EveryValidOpcodeHasAWellFormedMnemonic) {
    for (int table = 0; table < 2; ++table) {
        for (int op = 0; op < 256; ++op) {
            const TAttributes a = table ? TwoByteAttributes[op] : OneByteAttributes[op];
            const uint8_t index = table ? TwoByteMnemonics[op] : OneByteMnemonics[op];
            if (a == Invalid || (table == 1 && op == 0x0F)) continue; // 3DNow!: by suffix
            // ASSERT stops at the first out-of-range index, so MnemonicText is never called with
            // it.
            ASSERT_LT(index, MnemonicCount()) << table << " " << op;
            const std::string_view entry = MnemonicText(index);
            // At most four prefix variants, each with at most eight reg-field variants.
            int slashes = 0, bars = 0;
            for (char c : entry) {
                slashes += c == '/';
                // bars counts '|' since the last '/' and resets at each slash. For a|b/c it
                // reaches 1 and then drops to 0 at the slash. A limit of seven bars allows eight
                // variants per prefix section.
                bars = c == '/' ? 0 : bars + (c == '|');
                EXPECT_LE(bars, 7) << entry;
            }
            EXPECT_LE(slashes, 3) << entry;
        }
    }
}

// All 256 suffix bytes are checked both ways: a suffix is accepted exactly when it has a nonempty
// name, and exactly 24 suffixes have one.
TEST(X86OpcodeTables, Amd3DNowSuffixBitsMatchTheNames) {
    int defined = 0;
    for (int suffix = 0; suffix < 256; ++suffix) {
        const bool named = !Amd3DNowName(static_cast<uint8_t>(suffix)).empty();
        EXPECT_EQ(IsAmd3DNowSuffix(static_cast<uint8_t>(suffix)), named) << suffix;
        defined += named;
    }
    EXPECT_EQ(defined, 24);
}

} // namespace
