// AddRepeated must give the bits of the plain loop of rounded additions.
#include "analysis/RepeatedSum.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using ExtendedMath::Ext;

namespace {

double Loop(double sum, Ext term, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        sum = AddOnce(sum, term);
    return sum;
}

struct SumCase {
    double sum;
    Ext term;
    int64_t count;
};

const SumCase kCases[] = {
    {0, 0.1L, 1000},
    {0, 1, 100000},
    {15.2731602, 0.0123456789L, 54321},
    {1, std::ldexp(Ext(1), -53), 10},               // exactly half a unit: ties to even, stays
    {1 + DBL_EPSILON, std::ldexp(Ext(1), -53), 10}, // odd last bit: rounds up once
    {1, std::ldexp(Ext(3), -53), 5000},             // one and a half units: alternating ties
    {1, std::ldexp(Ext(1), -54), 1000},             // below half a unit: never changes
    {0, std::ldexp(Ext(1), -1074), 3000},           // subnormal steps
    {0, std::ldexp(Ext(3), -1076), 3000},           // subnormal ties
    {1e300, 1e296L, 50000},                         // runs into overflow
    {3, 1e-10L, 200000},
    {0.5, 0.3333333333333333333L, 77777},
    {-2.5, -0.0123L, 9999}, // both negative: mirrored
    {123.0, 0, 100},
};

TEST(RepeatedSum, SameBitsAsTheLoop) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(i);
        const SumCase& c = kCases[i];
        const double expected = Loop(c.sum, c.term, c.count);
        EXPECT_EQ(AddRepeated(c.sum, c.term, c.count), expected) << std::hexfloat << expected;
    }
}

TEST(RepeatedSum, SameBitsAsTheLoopForRandomTermsAndCounts) {
    std::mt19937_64 random(2024);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const double sum =
            unit(random) < 0.2 ? 0 : std::ldexp(unit(random), int(unit(random) * 40) - 20);
        const Ext term = std::ldexp(Ext(unit(random)), int(unit(random) * 40) - 20) *
                         (1 + Ext(unit(random)) / 1e10L);
        const int64_t count = static_cast<int64_t>(unit(random) * 20000);
        EXPECT_EQ(AddRepeated(sum, term, count), Loop(sum, term, count));
    }
}

TEST(RepeatedSum, HugeCountsCostLittle) {
    // 10^12 additions would take hours as a loop; the result must still be the loop's limit:
    // about count * term while the sum grows, then stuck where the term is below half a unit.
    const double sum = AddRepeated(0, 0.75L, 1000000000000);
    EXPECT_GT(sum, 0.74e12);
    EXPECT_LT(sum, 0.76e12);
    const double stuck = AddRepeated(0, 1, int64_t(1) << 62);
    EXPECT_EQ(stuck, std::ldexp(1.0, 53)); // 2^53 + 1 rounds back to 2^53
}

} // namespace
