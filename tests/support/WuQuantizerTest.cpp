// Wu's quantizer: exact palettes for images with few colours, box means, and the error of a
// 256-colour palette for an image with 65536 colours.
#include "support/WuQuantizer.h"
#include "tests/support/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace qv {
namespace {

std::set<std::tuple<int, int, int>> AsSet(const std::vector<Rgb>& colours) {
    std::set<std::tuple<int, int, int>> s;
    for (const Rgb& c : colours)
        s.insert({c.red, c.green, c.blue});
    return s;
}

TEST(WuPalette, OneColourPerDistinctCell) {
    for (int count : {1, 2, 17, 200, 256}) {
        SCOPED_TRACE(count);
        std::vector<Rgb> colours;
        for (int i = 0; i < count; ++i) // distinct 5-bit cells, values on cell boundaries
            colours.push_back({static_cast<uint8_t>((i % 8) * 32 + 8),
                               static_cast<uint8_t>((i / 8 % 8) * 32),
                               static_cast<uint8_t>((i / 64) * 40)});
        const PixelBuffer image = test::MakeImage(37, 29, [&](int x, int y) {
            return colours[static_cast<size_t>(x + y * 37) % colours.size()];
        });
        const std::vector<Rgb> palette = WuPalette(image.View());
        EXPECT_EQ(static_cast<size_t>(count), palette.size());
        EXPECT_EQ(AsSet(colours), AsSet(palette));
    }
}

TEST(WuPalette, ColoursSharingACellGiveTheirMean) {
    // Three pixels of 8 and one of 15 in every channel lie in one 5-bit cell: mean 39 / 4 = 9.
    const PixelBuffer image = test::MakeImage(4, 1, [](int x, int) {
        return x == 3 ? Rgb{15, 15, 15} : Rgb{8, 8, 8};
    });
    EXPECT_EQ((std::vector<Rgb>{{9, 9, 9}}), WuPalette(image.View()));
}

// Mean absolute error per channel when every pixel takes its nearest palette colour.
double MeanError(ConstPixels image, const std::vector<Rgb>& palette) {
    double error = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = test::PixelAt(image, x, y);
            int best = 1 << 30;
            for (const Rgb& p : palette)
                best = std::min(best, std::abs(p.red - c.red) + std::abs(p.green - c.green) +
                                          std::abs(p.blue - c.blue));
            error += best;
        }
    return error / (3.0 * image.width * image.height);
}

// A palette of the centres of a regular grid with the given number of steps per channel.
std::vector<Rgb> GridPalette(int reds, int greens, int blues) {
    std::vector<Rgb> palette;
    for (int r = 0; r < reds; ++r)
        for (int g = 0; g < greens; ++g)
            for (int b = 0; b < blues; ++b)
                palette.push_back({static_cast<uint8_t>((2 * r + 1) * 128 / reds),
                                   static_cast<uint8_t>((2 * g + 1) * 128 / greens),
                                   static_cast<uint8_t>((2 * b + 1) * 128 / blues)});
    return palette;
}

TEST(WuPalette, ManyColoursGiveTheLimitAndBeatARegularGrid) {
    const PixelBuffer image = test::MakeImage(256, 256, [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                   static_cast<uint8_t>((x + y) / 2)};
    });
    const struct { int limit, reds, greens, blues; } cases[] = {{256, 8, 8, 4}, {16, 4, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::vector<Rgb> palette = WuPalette(image.View(), c.limit);
        EXPECT_EQ(static_cast<size_t>(c.limit), palette.size());
        const double wu = MeanError(image.View(), palette);
        const double grid = MeanError(image.View(), GridPalette(c.reds, c.greens, c.blues));
        EXPECT_LT(wu, grid * 0.6) << wu << " vs " << grid;
    }
}

TEST(WuPalette, EmptyImageGivesNothing) {
    EXPECT_TRUE(WuPalette(ConstPixels{}).empty());
    const PixelBuffer image = test::MakeImage(2, 2, [](int, int) { return Rgb{1, 2, 3}; });
    EXPECT_TRUE(WuPalette(image.View(), 0).empty());
}

} // namespace
} // namespace qv
