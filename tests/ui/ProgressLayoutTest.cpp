// Layout of the progress window from measured label sizes and system metrics.
#include "crashreport/ui/ProgressLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

bool Same(const TLayoutRect& a, const TLayoutRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(ProgressLayout, LabelTakesTheLargestMeasureAndAtLeast220) {
    struct TCase {
        std::vector<TLayoutSize> measured;
        int32_t width, height;
    };
    const TCase cases[] = {
        {{}, 220, 0},
        {{{80, 13}}, 220, 13},
        {{{80, 13}, {300, 13}, {150, 39}}, 300, 39}, // width and height from different texts
        {{{420, 52}}, 420, 52},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TLayoutSize size = ProgressLabelSize(cases[i].measured);
        EXPECT_EQ(cases[i].width, size.width) << "case " << i;
        EXPECT_EQ(cases[i].height, size.height) << "case " << i;
    }
}

TEST(ProgressLayout, PositionsAndWindowSize) {
    const TProgressMetrics m{3, 3, 15, 17}; // Windows 7 classic: dialog frame 3, small caption 15
    struct TCase {
        TLayoutSize label;
        bool glyph;
        TLayoutRect expectLabel, expectBar;
        int32_t width, height;
    };
    const TCase cases[] = {
        // Without glyph: label at (11, 12), bar 12 under it; w + 6 + 22, h + 15 + 17 + 6 + 36.
        {{220, 13}, false, {11, 12, 220, 13}, {11, 37, 220, 17}, 248, 87},
        {{300, 39}, false, {11, 12, 300, 39}, {11, 63, 300, 17}, 328, 113},
        // With glyph: 40 px more; a 13 px label is centred on the glyph (y = 12 + 6 = 18,
        // centre 24.5 against 25) and the window is laid out as for 26 px.
        {{220, 13}, true, {51, 18, 220, 13}, {11, 50, 260, 17}, 288, 100},
        {{220, 25}, true, {51, 12, 220, 25}, {11, 50, 260, 17}, 288, 100},
        {{220, 26}, true, {51, 12, 220, 26}, {11, 50, 260, 17}, 288, 100},
        {{220, 39}, true, {51, 12, 220, 39}, {11, 63, 260, 17}, 288, 113},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TProgressLayout layout = LayOutProgressWindow(cases[i].label, cases[i].glyph, m);
        EXPECT_TRUE(Same(cases[i].expectLabel, layout.label)) << "case " << i;
        EXPECT_TRUE(Same(cases[i].expectBar, layout.bar)) << "case " << i;
        EXPECT_EQ(cases[i].width, layout.window.width) << "case " << i;
        EXPECT_EQ(cases[i].height, layout.window.height) << "case " << i;
        EXPECT_EQ(cases[i].glyph, layout.hasGlyph) << "case " << i;
        if (cases[i].glyph) {
            EXPECT_TRUE(Same({9, 9, 32, 32}, layout.glyph)) << "case " << i;
            // The bar starts below the glyph, and the client area keeps 12 px under the bar.
            EXPECT_GE(layout.bar.y, 9 + 32) << "case " << i;
        }
        const int32_t clientHeight = layout.window.height - m.smallCaption - 2 * m.dialogFrameY;
        EXPECT_EQ(clientHeight - 12, layout.bar.y + layout.bar.height) << "case " << i;
        const int32_t clientWidth = layout.window.width - 2 * m.dialogFrameX;
        EXPECT_EQ(clientWidth - 11, layout.label.x + layout.label.width) << "case " << i;
        EXPECT_EQ(clientWidth - 11, layout.bar.x + layout.bar.width) << "case " << i;
    }
}

TEST(ProgressLayout, PlacementCentredOrBottomRight) {
    const TLayoutRect work{0, 0, 1024, 738}; // a task bar of 30 px at the bottom
    const TLayoutSize screen{1024, 768};
    const TLayoutRect centred = PlaceProgressWindow({288, 100}, true, work, screen);
    EXPECT_TRUE(Same({368, 334, 288, 100}, centred));
    const TLayoutRect corner = PlaceProgressWindow({288, 100}, false, work, screen);
    EXPECT_TRUE(Same({734, 636, 288, 100}, corner));
    const TLayoutRect offset = PlaceProgressWindow({100, 50}, false, {200, 40, 800, 600}, screen);
    EXPECT_TRUE(Same({898, 588, 100, 50}, offset));
}

} // namespace
} // namespace qv
