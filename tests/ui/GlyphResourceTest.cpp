// Glyph resources: the size rule and the blend over a background colour.
#include "crashreport/ui/GlyphResource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

// A resource of n x n pixels whose header height is `height`; pixel i has the value pixel(i).
std::vector<uint8_t> Resource(int n, int32_t height, uint32_t (*pixel)(int)) {
    std::vector<uint8_t> bytes(GlyphResourceSize(n));
    bytes[0] = 40;
    bytes[4] = static_cast<uint8_t>(n);
    for (int b = 0; b < 4; ++b)
        bytes[8 + b] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * b));
    for (int i = 0; i < n * n; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[kGlyphHeaderSize + 4 * i + b] = static_cast<uint8_t>(pixel(i) >> (8 * b));
    return bytes;
}

uint32_t IndexPixel(int i) {
    return 0xFF000000u | static_cast<uint32_t>(i);
}

TEST(GlyphResource, OnlyTheExactSizeIsAccepted) {
    const std::vector<uint8_t> small = Resource(16, 16, IndexPixel);
    const std::vector<uint8_t> big = Resource(32, 32, IndexPixel);
    struct TCase {
        const std::vector<uint8_t>* bytes;
        size_t size;
        int n;
        bool accepted;
    };
    const TCase cases[] = {
        {&small, small.size(), 16, true},
        {&big, big.size(), 32, true},
        {&small, small.size(), 32, false}, // a 16 x 16 glyph where 32 x 32 is wanted
        {&big, big.size(), 16, false},     // and the other way round
        {&small, small.size() - 1, 16, false},
        {&big, big.size() - 4, 32, false},
        {&small, 40, 16, false},
        {&small, 0, 16, false},
        {&small, small.size(), 8, false}, // sizes other than 16 and 32
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].accepted,
                  ParseGlyph(cases[i].bytes->data(), cases[i].size, cases[i].n).has_value())
            << "case " << i;
    EXPECT_FALSE(ParseGlyph(nullptr, small.size(), 16).has_value());
}

TEST(GlyphResource, RowsBottomUpUnlessTheHeightIsNegative) {
    const std::vector<uint8_t> bottomUp = Resource(16, 16, IndexPixel);
    const std::vector<uint8_t> topDown = Resource(16, -16, IndexPixel);
    const auto a = ParseGlyph(bottomUp.data(), bottomUp.size(), 16);
    const auto b = ParseGlyph(topDown.data(), topDown.size(), 16);
    ASSERT_TRUE(a && b);
    // Stored pixel 0 is the bottom-left one of a bottom-up bitmap, the top-left one otherwise.
    EXPECT_EQ(0xFF000000u | (15 * 16), a->At(0, 0));
    EXPECT_EQ(0xFF000000u, a->At(0, 15));
    EXPECT_EQ(0xFF000000u | 3, a->At(3, 15));
    EXPECT_EQ(0xFF000000u, b->At(0, 0));
    EXPECT_EQ(0xFF000000u | (15 * 16 + 7), b->At(7, 15));
}

// Each row computed by hand: channel = (bg * (256 - l) + g * l) / 256, l = alpha + 1.
TEST(GlyphResource, BlendMatchesHandComputedValues) {
    struct TCase {
        uint32_t background, pixel, expected;
    };
    const TCase cases[] = {
        {0xF0F0F0, 0xFF123456, 0x123456}, // l = 256: the glyph colour exactly
        {0xF0F0F0, 0x00FFFFFF, 0xF0F0F0}, // transparent white: (240 * 255 + 255) / 256 = 240
        {0xF0F0F0, 0x00000000, 0xEFEFEF}, // transparent black: 240 * 255 / 256 = 239.06
        {0xFFFFFF, 0x00FFFFFF, 0xFFFFFF},
        {0x000000, 0x00FFFFFF, 0x000000},
        // l = 128: red (240 * 128 + 0) / 256 = 120, green (240 + 255) / 2 = 247.5 -> 247,
        // blue (240 + 16) / 2 = 128.
        {0xF0F0F0, 0x7F00FF10, 0x78F780},
        // l = 64 on a coloured ground: red (0x20 * 192 + 0xFF * 64) / 256 = 24 + 63.75 -> 87,
        // green (0x80 * 192 + 0x40 * 64) / 256 = 96 + 16 = 112, blue (0xC0 * 192 + 0) / 256
        // = 144.
        {0x2080C0, 0x3FFF4000, 0x577090},
        // l = 1 over black: (0 + 255) / 256 = 0 everywhere.
        {0x000000, 0x00FFFFFF, 0x000000},
        // l = 255: (bg * 1 + g * 255) / 256: red (255 + 0) / 256 = 0, green (0 + 255 * 255) /
        // 256 = 254.00, blue (255 * 1 + 128 * 255) / 256 = 128.5 -> 128.
        {0xFF00FF, 0xFE00FF80, 0x00FE80},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].expected, BlendGlyphPixel(cases[i].background, cases[i].pixel))
            << "case " << i;
}

TEST(GlyphResource, BlendEqualsThePerChannelFormulaEverywhere) {
    // The packed red/blue arithmetic against the formula written out per channel, for all
    // alphas and a spread of colours.
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; v += 15) {
            const uint32_t bg = (v << 16) | ((255 - v) << 8) | (v ^ 0x5A);
            const uint32_t px = (a << 24) | ((255 - v) << 16) | (v << 8) | ((v * 7) & 0xFF);
            uint32_t expected = 0;
            for (int shift : {0, 8, 16}) {
                const uint32_t b = (bg >> shift) & 0xFF, g = (px >> shift) & 0xFF;
                expected |= ((b * (255 - a) + g * (a + 1)) / 256) << shift;
            }
            ASSERT_EQ(expected, BlendGlyphPixel(bg, px)) << "alpha " << a << " value " << v;
        }
}

TEST(GlyphResource, BlendGlyphWritesRowsTopFirst) {
    const std::vector<uint8_t> bytes = Resource(16, 16, IndexPixel);
    const auto glyph = ParseGlyph(bytes.data(), bytes.size(), 16);
    ASSERT_TRUE(glyph);
    std::vector<uint32_t> out(16 * 16);
    BlendGlyph(*glyph, 0xFFFFFF, out.data());
    EXPECT_EQ(static_cast<uint32_t>(15 * 16), out[0]); // bottom stored row comes out first
    EXPECT_EQ(static_cast<uint32_t>(15 * 16 + 15), out[15]);
    EXPECT_EQ(0u, out[15 * 16]);
}

} // namespace
} // namespace qv
