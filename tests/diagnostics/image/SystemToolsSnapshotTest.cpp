// The readable-region snapshot's bookkeeping: joining, gaps, growth and range queries.
#include "crashreport/diagnostics/image/GuardedReadSnapshot.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ReadableSnapshot, NeighboursOfEqualReadabilityAreJoined) {
    TDATryRead s;
    ASSERT_TRUE(s.Add(0, 0x10000, false));
    ASSERT_TRUE(s.Add(0x10000, 0x11000, true));
    ASSERT_TRUE(s.Add(0x11000, 0x13000, true));
    ASSERT_TRUE(s.Add(0x13000, 0x14000, false));
    ASSERT_TRUE(s.Add(0x14000, 0x20000, false));
    ASSERT_TRUE(s.Add(0x20000, 0x21000, true));
    ASSERT_EQ(s.Count(), 4u);
    const ReadableRegion expected[] = {{0, 0x10000, false},
                                       {0x10000, 0x13000, true},
                                       {0x13000, 0x20000, false},
                                       {0x20000, 0x21000, true}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.At(i).start, expected[i].start);
        EXPECT_EQ(s.At(i).end, expected[i].end);
        EXPECT_EQ(s.At(i).readable, expected[i].readable);
    }
}

TEST(ReadableSnapshot, GapsAreUnreadableAndOverlapsAreCut) {
    TDATryRead s;
    ASSERT_TRUE(s.Add(0x1000, 0x2000, true));  // gap [0, 0x1000) comes first
    ASSERT_TRUE(s.Add(0x1800, 0x3000, true));  // overlaps: only [0x2000, 0x3000) is new
    ASSERT_TRUE(s.Add(0x5000, 0x6000, true));  // gap [0x3000, 0x5000)
    ASSERT_TRUE(s.Add(0x5800, 0x5900, false)); // wholly covered already: ignored
    ASSERT_EQ(s.Count(), 4u);
    EXPECT_FALSE(s.At(0).readable);
    EXPECT_EQ(s.At(0).start, 0u);
    EXPECT_EQ(s.At(1).end, 0x3000u);
    EXPECT_EQ(s.At(2).start, 0x3000u);
    EXPECT_EQ(s.At(2).end, 0x5000u);
    EXPECT_EQ(s.At(3).end, 0x6000u);
}

TEST(ReadableSnapshot, GrowsFrom64ByHalf) {
    TDATryRead s;
    for (uint64_t i = 0; i < 200; ++i)
        ASSERT_TRUE(s.Add(i * 0x1000, (i + 1) * 0x1000, i % 2 == 1));
    EXPECT_EQ(s.Count(), 200u);
    EXPECT_EQ(s.Capacity(), 216u); // 64, 96, 144, 216
    for (uint64_t i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.IsReadable(i * 0x1000 + 0x10, 1), i % 2 == 1);
    }
}

TEST(ReadableSnapshot, RangeQueries) {
    TDATryRead s;
    s.Add(0, 0x10000, false);
    s.Add(0x10000, 0x12000, true);
    s.Add(0x12000, 0x13000, false);
    s.Add(0x13000, 0x14000, true);
    struct Case {
        uint64_t address, count;
        bool readable;
    };
    const Case cases[] = {
        {0, 1, false},
        {0xFFFF, 1, false},
        {0x10000, 1, true},
        {0x10000, 0x2000, true},  // the whole readable entry
        {0x11FF8, 8, true},       // ends on the boundary
        {0x11FF8, 9, false},      // runs one byte into the unreadable entry
        {0x11FF8, 0x2000, false}, // runs across it into the next readable one
        {0x12000, 1, false},
        {0x13000, 0, true}, // count 0 asks about the address alone
        {0x12FFF, 0, false},
        {0x13FFF, 1, true},
        {0x14000, 1, false},          // beyond the last entry
        {0x10000, UINT64_MAX, false}, // absurd count
        {UINT64_MAX, 1, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.IsReadable(cases[i].address, cases[i].count), cases[i].readable);
    }
}

TEST(ReadableSnapshot, EmptySnapshotReadsNothing) {
    TDATryRead s;
    EXPECT_FALSE(s.IsReadable(0, 0));
    EXPECT_FALSE(s.IsReadable(0x1000, 4));
}

} // namespace
} // namespace qv
