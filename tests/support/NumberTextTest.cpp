// Integer and size texts: extremes, padding rules and the truncating size arithmetic.
#include "support/NumberText.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv {
namespace {

// Hex output is lower-case with no prefix and no leading zeros, so a uint32_t holding -1 gives
// exactly eight f digits and HexText64 of all ones gives sixteen.
TEST(NumberText, DecimalAndHexExtremes) {
    EXPECT_EQ("0", DecimalText(0));
    EXPECT_EQ("-1", DecimalText(-1));
    // INT32_MIN is the one value whose magnitude does not fit in int32_t, so its digits must still
    // come out whole after the minus sign.
    EXPECT_EQ("-2147483648", DecimalText(INT32_MIN));
    EXPECT_EQ("2147483647", DecimalText(INT32_MAX));
    EXPECT_EQ("-9223372036854775808", DecimalText64(INT64_MIN));
    EXPECT_EQ("9223372036854775807", DecimalText64(INT64_MAX));
    EXPECT_EQ("0", HexText(0));
    EXPECT_EQ("ffffffff", HexText(static_cast<uint32_t>(-1)));
    EXPECT_EQ("ff", HexText(255));
    EXPECT_EQ("1000", HexText(0x1000));
    EXPECT_EQ("100000000", HexText64(0x100000000ULL));
    EXPECT_EQ("120000abcd", HexText64(0x120000abcdULL));
    EXPECT_EQ("ff", HexText64(0xff));
    EXPECT_EQ("ffffffffffffffff", HexText64(~0ULL));
}

// The hex width counts digits only, after the '$' (PaddedHex(255, 4, '0') gives '$00ff'), but the
// decimal width counts the minus sign ('-005'). A negative width pads on the right, a width below
// the digit count never cuts, and in these cases a space or '.' fill goes before the '$' while '0'
// or 'A' goes after it.
TEST(NumberText, PaddedNumbers) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {PaddedDecimal(-5, 4, '0'), "-005"},
        {PaddedDecimal(7, -3, 'x'), "7xx"},
        {PaddedDecimal(42, 5, ' '), "   42"},
        {PaddedDecimal(12345, 3, '0'), "12345"},
        {PaddedDecimal64(-42, 6, '0'), "-00042"},
        {PaddedHex(255, 4, '0'), "$00ff"},
        {PaddedHex(255, 4, ' '), "  $ff"},
        {PaddedHex(4660, 1, '0'), "$1234"},
        {PaddedHex(255, -4, ' '), "$ff  "},
        {PaddedHex(255, 4, 'A'), "$AAff"},
        {PaddedHex(0, 0, '0'), "$0"},
        {PaddedHex(0xABC, 3, ' '), "$abc"},
        {PaddedHex(0xABC, 8, '0'), "$00000abc"},
        {PaddedHex64(0x100000000ULL, 10, '0'), "$0100000000"},
        {PaddedHex64(1, 3, '.'), "..$1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].expected, cases[i].text);
    }
}

// Below 1024 the count is shown whole in Bytes; above that it is divided by 1024 per unit up to GB
// and cut, not rounded, to two decimals: 1100 / 1024 = 1.0742 gives '1.07', and 1048575 bytes is
// 1023.999 KB, shown as '1023.99 KB' instead of rounding up into MB. GB is the last unit, so
// 2199023255552 bytes reads '2048.00 GB'.
TEST(NumberText, SizesTruncateToHundredths) {
    const struct {
        int64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1100, "1.07 KB"},
        {1536, "1.50 KB"},
        {1048575, "1023.99 KB"},
        {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},
        {2097151, "1.99 MB"},
        {1073741823, "1023.99 MB"},
        {1073741824, "1.00 GB"},
        {5905580032LL, "5.50 GB"},
        {2199023255552LL, "2048.00 GB"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].text, SizeTextWith(cases[i].bytes, '.'));
    }
    // The separator is used exactly as passed, whatever the locale says.
    EXPECT_EQ("1,50 KB", SizeTextWith(1536, ','));
}

TEST(NumberText, SizeTextUsesTheCachedSeparator) {
    const char separator = DecimalSeparatorChar();
    EXPECT_NE('\0', separator);
    // Two calls agree, and SizeText below must use that same character.
    EXPECT_EQ(separator, DecimalSeparatorChar());
    EXPECT_EQ(std::string("1") + separator + "50 KB", SizeText(1536));
    EXPECT_EQ(std::string("1") + separator + "00 MB", SizeText(1048576));
#ifndef _WIN32
    EXPECT_EQ(',', separator); // no locale to ask: the documented fallback
#endif
}

} // namespace
} // namespace qv
