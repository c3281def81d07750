// Zoom: box sizes, and resampled values worked out from the kernel and contributor formulas
// (for 4 -> 2 pixels: weights 29127 for the centre, 17522, 1820 and -1138 at distances 1, 2
// and 3, the image reflected at its edges).
#include "support/Zoom.h"
#include "tests/support/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

TEST(ZoomSize, FillsOneSideOfTheBox) {
    const struct {
        int w, h, boxW, boxH, zoomedW, zoomedH;
    } cases[] = {
        {200, 100, 100, 100, 100, 50},    {100, 200, 100, 100, 50, 100},
        {1920, 1080, 640, 480, 640, 360}, {640, 480, 1280, 960, 1280, 960},
        {50, 50, 200, 100, 100, 100},     {1000, 1, 10, 10, 10, 1},
        {1, 1000, 10, 10, 1, 10},         {3, 2, 5, 5, 5, 3},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        int w = 0, h = 0;
        ASSERT_TRUE(ZoomSize(cases[i].w, cases[i].h, cases[i].boxW, cases[i].boxH, w, h));
        EXPECT_EQ(cases[i].zoomedW, w);
        EXPECT_EQ(cases[i].zoomedH, h);
    }
    int w, h;
    EXPECT_FALSE(ZoomSize(0, 10, 10, 10, w, h));
    EXPECT_FALSE(ZoomSize(10, 10, 10, 0, w, h));
}

TEST(MitchellKernel, ValuesAndContinuity) {
    EXPECT_DOUBLE_EQ(8.0 / 9.0, MitchellKernel(0.0));
    EXPECT_NEAR(1.0 / 18.0, MitchellKernel(1.0), 1e-12);
    EXPECT_NEAR(1.0 / 18.0, MitchellKernel(1.0 - 1e-12), 1e-9);
    EXPECT_NEAR(0.0, MitchellKernel(2.0 - 1e-12), 1e-9);
    EXPECT_EQ(0.0, MitchellKernel(2.0));
    EXPECT_NEAR(-0.0347222, MitchellKernel(1.5), 1e-6);
}

PixelBuffer Line(const std::vector<int>& values, bool vertical) {
    const int n = static_cast<int>(values.size());
    return test::MakeImage(vertical ? 1 : n, vertical ? n : 1, [&](int x, int y) {
        const auto v = static_cast<uint8_t>(values[static_cast<size_t>(vertical ? y : x)]);
        return Rgb{v, v, v};
    });
}

TEST(ZoomPixels, WorkedOutValuesBothDirections) {
    const struct {
        std::vector<int> source, result;
    } cases[] = {
        {{0, 100, 200, 255}, {55, 185}},
        {{0, 200}, {22, 93, 188, 213}},
        {{10, 250, 10}, {36, 157, 206, 59, 0}}, // the last one clamped from below 0
        {{255, 0, 255, 0}, {127, 115}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(testing::Message() << i << (vertical ? " vertical" : " horizontal"));
            const PixelBuffer source = Line(cases[i].source, vertical);
            const int n = static_cast<int>(cases[i].result.size());
            PixelBuffer zoomed;
            zoomed.Create(vertical ? 1 : n, vertical ? n : 1);
            ASSERT_TRUE(ZoomPixels(source.View(), zoomed.View()));
            for (int k = 0; k < n; ++k) {
                const uint8_t* p =
                    vertical ? zoomed.View().TopRow(k) : zoomed.View().TopRow(0) + 4 * k;
                EXPECT_EQ(cases[i].result[static_cast<size_t>(k)], p[0]) << k;
                EXPECT_EQ(p[0], p[1]);
                EXPECT_EQ(p[0], p[2]);
                EXPECT_EQ(0, p[3]);
            }
        }
    }
}

// When enlarging, and when shrinking by a whole factor, the kernel's samples of every
// destination pixel add up to 1, so a uniform colour stays (nearly) the same.
TEST(ZoomPixels, UniformImagesStayUniformAndReservedBytesAreZero) {
    const struct {
        int w, h, zw, zh;
    } cases[] = {{200, 100, 100, 50}, {1, 1, 50, 50}, {7, 3, 300, 1}, {640, 480, 64, 48}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        PixelBuffer source = test::MakeImage(cases[i].w, cases[i].h, [](int, int) {
            return Rgb{200, 90, 10};
        });
        Pixels s = source.View();
        for (size_t b = 3; b < s.ByteSize(); b += 4)
            s.bits[b] = 0xFF;
        PixelBuffer zoomed;
        ASSERT_TRUE(zoomed.Create(cases[i].zw, cases[i].zh));
        ASSERT_TRUE(ZoomPixels(source.View(), zoomed.View()));
        // Rounded weights need not add up to 65536 and each of the two passes truncates, so a
        // uniform colour may move by up to 1 per pass.
        const Pixels z = zoomed.View();
        for (size_t b = 0; b < z.ByteSize(); b += 4) {
            ASSERT_LE(std::abs(z.bits[b + 2] - 200), 2) << b;
            ASSERT_LE(std::abs(z.bits[b + 1] - 90), 2) << b;
            ASSERT_LE(std::abs(z.bits[b] - 10), 2) << b;
            ASSERT_EQ(0, z.bits[b + 3]) << b;
        }
    }
    PixelBuffer any;
    any.Create(2, 2);
    EXPECT_FALSE(ZoomPixels(ConstPixels{}, any.View()));
    EXPECT_FALSE(ZoomPixels(any.View(), Pixels{}));
}

} // namespace
} // namespace qv
