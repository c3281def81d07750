// The button glyphs: each is one solid shape in its own colour, centred on its 16 x 16 cell,
// and the disabled form keeps the shape in a single grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framework/Glyphs.h"

namespace {

using fw::GlyphSize;
using fw::TGlyphKind;
using fw::TGlyphPixels;

// Pixels are read as 0xAARRGGBB; any nonzero alpha byte counts as opaque, so even a partly
// transparent pixel joins a shape here, while the first test demands alpha 0 or 0xFF outright.
bool Opaque(std::uint32_t pixel) {
    return (pixel >> 24) != 0;
}

// Number of 4-connected shapes the opaque pixels form.
int ShapeCount(const TGlyphPixels& pixels) {
    // The walk covers exactly GlyphSize * GlyphSize indices, so the glyph's pixel array must hold
    // at least that many entries.
    std::vector<bool> seen(pixels.size(), false);
    int shapes = 0;
    for (int start = 0; start < GlyphSize * GlyphSize; ++start) {
        if (!Opaque(pixels[start]) || seen[start]) continue;
        ++shapes;
        // An explicit stack replaces recursion, and marking a pixel as seen when it is pushed, not
        // when popped, keeps each pixel on the stack at most once.
        std::vector<int> pending{start};
        seen[start] = true;
        while (!pending.empty()) {
            int at = pending.back();
            pending.pop_back();
            // Index to coordinates, row-major: with GlyphSize 16, index 35 gives x 3, y 2.
            int x = at % GlyphSize, y = at / GlyphSize;
            const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& step : steps) {
                int nx = x + step[0], ny = y + step[1];
                // The bounds check stops a step from wrapping rows: x 15 plus one would otherwise
                // land on x 0 of the next row.
                if (nx < 0 || ny < 0 || nx >= GlyphSize || ny >= GlyphSize) continue;
                int next = ny * GlyphSize + nx;
                if (Opaque(pixels[next]) && !seen[next]) {
                    seen[next] = true;
                    pending.push_back(next);
                }
            }
        }
    }
    return shapes;
}

struct GlyphCase {
    TGlyphKind kind;
    const char* name;
    int dominantChannel; // 0 red, 1 green, 2 blue: the colour the glyph reads as
};

const GlyphCase Cases[] = {
    {TGlyphKind::Close, "close", 0},
    {TGlyphKind::Help, "help", 2},
    {TGlyphKind::Ok, "ok", 1},
};

// Channel 0 shifts by 16, 1 by 8 and 2 by 0, matching 0x..RRGGBB; for 0xFF00AA00, channel 1 gives
// (pixel >> 8) & 0xFF = 0xAA.
int Channel(std::uint32_t pixel, int channel) {
    return (pixel >> (16 - 8 * channel)) & 0xFF;
}

TEST(Glyphs, EachIsOneCentredShapeInItsColour) {
    for (const GlyphCase& c : Cases) {
        SCOPED_TRACE(c.name);
        const TGlyphPixels& pixels = fw::GlyphPixels(c.kind);
        EXPECT_EQ(1, ShapeCount(pixels));
        // The sentinels start past the cell, left and top at GlyphSize and right and bottom at -1,
        // so the first opaque pixel overwrites all four.
        int left = GlyphSize, right = -1, top = GlyphSize, bottom = -1, opaque = 0;
        for (int y = 0; y < GlyphSize; ++y)
            for (int x = 0; x < GlyphSize; ++x) {
                std::uint32_t pixel = pixels[y * GlyphSize + x];
                std::uint32_t alpha = pixel >> 24;
                // A failed ASSERT returns from the whole test body, so the remaining glyph cases
                // are skipped too.
                ASSERT_TRUE(alpha == 0 || alpha == 0xFF) << x << "," << y;
                if (!alpha) continue;
                ++opaque;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                for (int other = 0; other < 3; ++other) {
                    if (other == c.dominantChannel) continue;
                    // GE lets ties pass, so a pixel with equal channels satisfies any dominant
                    // channel.
                    EXPECT_GE(Channel(pixel, c.dominantChannel), Channel(pixel, other))
                        << x << "," << y;
                }
            }
        EXPECT_GT(opaque, 30); // big enough to read at 16 x 16
        // Centred within two pixels either way.
        EXPECT_LE(std::abs(left - (GlyphSize - 1 - right)), 2) << left << ".." << right;
        EXPECT_LE(std::abs(top - (GlyphSize - 1 - bottom)), 2) << top << ".." << bottom;
    }
}

TEST(Glyphs, KindsDiffer) {
    // Whole arrays are compared, so a difference in a single pixel is enough to pass.
    EXPECT_NE(fw::GlyphPixels(TGlyphKind::Close), fw::GlyphPixels(TGlyphKind::Help));
    EXPECT_NE(fw::GlyphPixels(TGlyphKind::Help), fw::GlyphPixels(TGlyphKind::Ok));
    EXPECT_NE(fw::GlyphPixels(TGlyphKind::Ok), fw::GlyphPixels(TGlyphKind::Close));
}

TEST(Glyphs, DisabledKeepsTheShapeInOneGrey) {
    const std::uint32_t grey = 0x808080;
    for (const GlyphCase& c : Cases) {
        SCOPED_TRACE(c.name);
        const TGlyphPixels& pixels = fw::GlyphPixels(c.kind);
        // The grey is passed without alpha, yet each opaque pixel must come back as 0xFF808080 and
        // each transparent one as 0.
        TGlyphPixels disabled = fw::DisabledGlyph(pixels, grey);
        for (size_t i = 0; i < pixels.size(); ++i) {
            std::uint32_t expected = Opaque(pixels[i]) ? 0xFF808080u : 0u;
            EXPECT_EQ(expected, disabled[i]) << i;
        }
    }
}

} // namespace
