// The progress window's arithmetic: areas, current area, position and the bar position.
#include "crashreport/ui/ProgressAreas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

struct TBarCase {
    std::vector<int64_t> weights;
    int32_t current;  // passed to SetCurrent (0 keeps the first area)
    int32_t position; // -1: left as SetCurrent put it
    int32_t bar;
};

TProgressAreas WithWeights(const std::vector<int64_t>& weights) {
    TProgressAreas areas;
    for (size_t i = 0; i < weights.size(); ++i)
        areas.Add("area " + std::to_string(i), weights[i]);
    return areas;
}

TEST(ProgressAreas, BarPositionFollowsTheWeightedFormula) {
    const int64_t giga = 5'000'000'000; // above 2^32
    const std::vector<TBarCase> cases = {
        {{100, 200, 100}, 1, 500, 500}, // 100 + 200 * 0.5 = 200 of 400
        {{100, 200, 100}, 0, 500, 125}, // 50 of 400
        {{100, 200, 100}, 2, 0, 750},   // 300 of 400
        {{100, 200, 100}, 3, -1, 1000}, // past the last area
        {{100, 200, 100}, 2, 1000, 1000},
        {{1, 1, 1}, 1, 999, 333},      // (1 + 1 * 999 / 1000 = 1 + 0) * 1000 / 3: integers
        {{giga, giga}, 1, 500, 750},   // 64-bit starts and weights
        {{giga, 3 * giga}, 1, 1, 250}, // 5e9 + 1.5e7 = 5.015e9 of 2e10: 250.75
        {{giga, 3 * giga}, 1, 4, 253}, // 5e9 + 6e7 = 5.06e9 of 2e10
        {{0, 0}, 1, 500, 0},           // no weight at all
        {{INT64_MAX / 2, INT64_MAX / 2}, 1, 500, 749}, // beyond 9.2e15: scaled, exact 749.99
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TProgressAreas areas = WithWeights(cases[i].weights);
        areas.SetCurrent(cases[i].current);
        if (cases[i].position >= 0) areas.SetPosition(cases[i].position);
        EXPECT_EQ(cases[i].bar, areas.BarPosition()) << "case " << i;
    }
}

TEST(ProgressAreas, StartsAndTotalAre64BitSums) {
    TProgressAreas areas = WithWeights({4'000'000'000, 4'000'000'000, 1, -5});
    ASSERT_EQ(4, areas.Count());
    EXPECT_EQ(0, areas.Areas()[0].start);
    EXPECT_EQ(4'000'000'000, areas.Areas()[1].start);
    EXPECT_EQ(8'000'000'000, areas.Areas()[2].start);
    EXPECT_EQ(0, areas.Areas()[3].weight); // a negative weight counts as nothing
    EXPECT_EQ(8'000'000'001, areas.Total());
}

TEST(ProgressAreas, SetCurrentRules) {
    struct TCase {
        int32_t from, to;
        bool changes;
        int32_t current, position;
        const char* text;
    };
    // Three areas "a", "b", "b" (the third added with an empty text takes the second's).
    const TCase cases[] = {
        {0, 0, false, 0, 300, "a"},  // the current area: ignored, position kept
        {0, -1, false, 0, 300, "a"}, // negative
        {0, 4, false, 0, 300, "a"},  // above the count
        {0, 1, true, 1, 0, "b"},     // another area starts at 0
        {0, 3, true, 2, 1000, "b"},  // the count: last area, complete
        {1, 2, true, 2, 0, "b"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TProgressAreas areas;
        areas.Add("a", 1);
        areas.Add("b", 1);
        areas.Add("", 1);
        areas.SetCurrent(cases[i].from);
        areas.SetPosition(300);
        EXPECT_EQ(cases[i].changes, areas.SetCurrent(cases[i].to)) << "case " << i;
        EXPECT_EQ(cases[i].current, areas.Current()) << "case " << i;
        EXPECT_EQ(cases[i].position, areas.Position()) << "case " << i;
        EXPECT_EQ(cases[i].text, areas.CurrentText()) << "case " << i;
    }
}

TEST(ProgressAreas, AreaCountGivesFullBarWithTheLastText) {
    TProgressAreas areas;
    areas.Add("Connecting", 10);
    areas.Add("Sending", 80);
    areas.Add("Waiting for the answer", 10);
    ASSERT_TRUE(areas.SetCurrent(areas.Count()));
    EXPECT_EQ(1000, areas.BarPosition());
    EXPECT_EQ("Waiting for the answer", areas.CurrentText());
}

TEST(ProgressAreas, WithoutAreasPleaseWaitRunsOverOneArea) {
    TProgressAreas areas;
    EXPECT_EQ(0, areas.BarPosition());
    EXPECT_EQ("", areas.CurrentText());
    areas.EnsureOne();
    ASSERT_EQ(1, areas.Count());
    EXPECT_EQ("Please wait...", areas.CurrentText());
    EXPECT_EQ(1000, areas.Total());
    areas.SetPosition(420);
    EXPECT_EQ(420, areas.BarPosition());
    areas.EnsureOne(); // a second call adds nothing
    EXPECT_EQ(1, areas.Count());
}

TEST(ProgressAreas, ClearResetsEverything) {
    TProgressAreas areas = WithWeights({10, 20});
    areas.SetCurrent(1);
    areas.SetPosition(700);
    areas.Clear();
    EXPECT_EQ(0, areas.Count());
    EXPECT_EQ(0, areas.Current());
    EXPECT_EQ(0, areas.Total());
    EXPECT_EQ(0, areas.Position());
    EXPECT_EQ(0, areas.BarPosition());
    EXPECT_TRUE(areas.RemainingTexts().empty());
}

TEST(ProgressAreas, PositionIsClampedAndRemainingTextsStartAtTheCurrentArea) {
    TProgressAreas areas = WithWeights({1, 1, 1});
    areas.SetPosition(5000);
    EXPECT_EQ(1000, areas.Position());
    areas.SetPosition(-3);
    EXPECT_EQ(0, areas.Position());
    areas.SetCurrent(1);
    EXPECT_EQ((std::vector<std::string>{"area 1", "area 2"}), areas.RemainingTexts());
}

} // namespace
} // namespace qv
