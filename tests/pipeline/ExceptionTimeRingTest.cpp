// The exception time ring: shifting, the restart and close rule, and the 80-byte hand-over.
#include "crashreport/pipeline/ExceptionTimeRing.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A fixed current time in the ring's seconds, so the rule cases do not depend on the clock.
constexpr uint64_t kNow = 13'400'000'000; // some second in 2025

// Pushes oldest first so the newest lands at At(0). Example: count 3, newest 100, step 5 pushes
// 90, 95, 100.
ExceptionTimeRing RingOf(size_t count, uint64_t newest, uint64_t step) {
    ExceptionTimeRing ring;
    for (size_t i = count; i > 0; --i)
        ring.Push(newest - (i - 1) * step);
    return ring;
}

TEST(ExceptionTimeRing, PushShiftsAndDropsTheOldest) {
    ExceptionTimeRing ring;
    for (uint64_t second = 1; second <= 12; ++second)
        ring.Push(second);
    for (size_t i = 0; i < ExceptionTimeRing::kCount; ++i)
        EXPECT_EQ(ring.At(i), 12 - i) << i;
    // After twelve pushes, At(0) is 12, and At(10) reads 0 rather than an old entry.
    EXPECT_EQ(ring.At(10), 0u);
}

TEST(ExceptionTimeRing, Rule) {
    struct Case {
        size_t count;  // exceptions pushed
        uint64_t step; // seconds between them
        int32_t setting;
        bool holds;
    };
    // Setting 0 or a negative value never holds, and 1 holds even with nothing recorded. Otherwise
    // ten entries are needed, with the oldest at most N seconds old. Step 3 gives an oldest entry
    // 27 s back, which holds for 27 but not 26; step 4 gives 36 s, which fails 30; twelve pushes
    // keep only the newest ten.
    const Case cases[] = {
        {0, 1, 0, false},   {10, 1, 0, false}, {0, 1, 1, true},
        {1, 1, 1, true},    {9, 1, 30, false}, // fewer than ten recorded: never
        {10, 3, 30, true},                     // oldest 27 s ago
        {10, 3, 27, true},                     // exactly N seconds
        {10, 3, 26, false},                    // one second too old
        {10, 4, 30, false}, {12, 1, 30, true}, {10, 1, -5, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ExceptionTimeRing ring = RingOf(c.count, kNow, c.step);
        EXPECT_EQ(ring.RuleHolds(c.setting, kNow), c.holds) << "case " << i;
    }
}

TEST(ExceptionTimeRing, ClockSetBackCountsAsNoSpan) {
    // Every entry is later than now, so the oldest one's age would be negative; it is treated as
    // zero and the rule holds.
    const ExceptionTimeRing ring = RingOf(10, kNow + 100, 1);
    EXPECT_TRUE(ring.RuleHolds(30, kNow));
}

TEST(ExceptionTimeRing, SaveAndLoadAreLittleEndian) {
    ExceptionTimeRing ring;
    ring.Push(0x0102030405060708ull);
    uint8_t bytes[ExceptionTimeRing::kBytes];
    // Each entry is saved as 8 little-endian bytes: 0x08 comes first, 0x01 is byte 7, and byte 8
    // begins the empty second entry.
    ring.Save(bytes);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[8], 0x00);
    ExceptionTimeRing copy;
    copy.Load(bytes);
    EXPECT_EQ(copy.At(0), 0x0102030405060708ull);
    EXPECT_EQ(copy.At(1), 0u);
}

TEST(ExceptionTimeRing, SecondsFromFileTime) {
    // 2000-01-01 00:00:00 UTC is file time 125911584000000000.
    EXPECT_EQ(RingSecondsFromFileTime(125911584000000000ull), 12591158400u);
    // File time counts 100 ns units, so seconds = value / 10'000'000, truncated: 9,999,999 is just
    // under one second and gives 0.
    EXPECT_EQ(RingSecondsFromFileTime(9'999'999), 0u);
}

} // namespace
} // namespace qv
