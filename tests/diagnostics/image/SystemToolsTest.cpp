// Tick arithmetic across the wrap, byte order, widening and file-version text.
#include "crashreport/diagnostics/image/FileVersion.h"
#include "crashreport/diagnostics/image/SystemTools.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Elapsed ticks are now - start taken modulo 2^32, so a counter that wrapped still gives the short
// distance: 0x10 - 0xFFFFFFF0 = 0x20. A now before start is read as almost a full period, as with
// start 1 and now 0.
TEST(SystemTools, TicksBetweenAcrossTheWrap) {
    struct Case {
        uint32_t start, now, elapsed;
    };
    const Case cases[] = {
        {1000, 1500, 500},
        {0, 0, 0},
        {0xFFFFFFF0u, 0xFFFFFFFFu, 15},
        {0xFFFFFFF0u, 0x10, 0x20}, // wrapped: 16 ticks to the wrap, 16 after
        {0xFFFFFFFFu, 0, 1},
        {1, 0, 0xFFFFFFFFu}, // a whole counter period less one tick
        {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TicksBetween(cases[i].start, cases[i].now), cases[i].elapsed);
    }
}

// The static_assert proves ByteSwap32 can run at compile time, and applying it twice gives back
// the input.
TEST(SystemTools, ByteSwap32) {
    static_assert(ByteSwap32(0x12345678u) == 0x78563412u);
    EXPECT_EQ(ByteSwap32(0x000000FFu), 0xFF000000u);
    EXPECT_EQ(ByteSwap32(0xA1B2C3D4u), 0xD4C3B2A1u);
    EXPECT_EQ(ByteSwap32(ByteSwap32(0xCAFEBABEu)), 0xCAFEBABEu);
    EXPECT_EQ(ByteSwap32(0u), 0u);
}

// Each byte becomes the code unit of the same value. The flag appends one zero code unit, which is
// counted in the size, and an embedded zero byte is kept as a unit.
TEST(SystemTools, WidenBytesZeroExtendsEachByte) {
    EXPECT_EQ(WidenBytes("abc", false), u"abc");
    const std::u16string withZero = WidenBytes("abc", true);
    ASSERT_EQ(withZero.size(), 4u);
    EXPECT_EQ(withZero[3], u'\0');
    // No code-page conversion: 0x80 (the euro sign in Windows-1252) stays U+0080, 0xE9 is U+00E9.
    const std::u16string high = WidenBytes(std::string("\x80\xE9\xFF", 3), false);
    ASSERT_EQ(high.size(), 3u);
    EXPECT_EQ(high[0], 0x0080);
    EXPECT_EQ(high[1], 0x00E9);
    EXPECT_EQ(high[2], 0x00FF);
    EXPECT_EQ(WidenBytes("", false), u"");
    EXPECT_EQ(WidenBytes("", true), std::u16string(1, u'\0'));
    EXPECT_EQ(WidenBytes(std::string("a\0b", 3), false).size(), 3u);
}

// The 64-bit version holds four 16-bit fields, most significant first, printed in decimal:
// 0x0005000100000A28 splits into 5, 1, 0 and 0x0A28 = 2600.
TEST(SystemTools, FormatFileVersion) {
    struct Case {
        uint64_t version;
        const char* text;
    };
    const Case cases[] = {
        {MakeFileVersion(1, 0, 2, 11), "1.0.2.11"},
        {MakeFileVersion(10, 0, 19041, 1), "10.0.19041.1"},
        {MakeFileVersion(65535, 65535, 65535, 65535), "65535.65535.65535.65535"},
        {0, "0.0.0.0"},
        {0x0005000100000A28ull, "5.1.0.2600"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FormatFileVersion(cases[i].version), cases[i].text);
    }
}

} // namespace
} // namespace qv
