// Behaviour of the "Analyze" command beyond single reports: refusals, arithmetic traps that
// keep the lines produced so far, repeated runs, and the documented special lines.
#include "analysis/AnalysisSteps.h"
#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/StudyData.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

// Every parsed set takes the path "set.txt", which each report then prints as its first line. A
// failed parse is recorded as a test failure, but the data is still returned so that the test can
// go on.
StudyData Parse(const std::string& text) {
    const LoadOutcome loaded = ParseStudyText(text, "set.txt");
    EXPECT_TRUE(loaded.Ok()) << loaded.Message;
    return loaded.Data;
}

// Collects one report in a fresh vector, with '.' as the decimal separator. The random-effects
// section is included unless the caller passes false.
std::vector<std::string> Analyze(const StudyData& data, bool randomEffects = true) {
    std::vector<std::string> lines;
    AppendAnalysisReport(data, randomEffects, '.', lines);
    return lines;
}

// A header line alone parses to zero studies. The refusal is thrown before anything is appended,
// so the line already in the vector stays the only one.
TEST(Analysis, RefusesASetWithoutStudiesAndAppendsNothing) {
    const StudyData empty = Parse("Effect Variance\n");
    EXPECT_EQ(empty.StudyCount, 0);
    EXPECT_EQ(AnalysisRefusal(empty), "You cannot analyze a data set with no studies.");
    std::vector<std::string> lines{"earlier"};
    EXPECT_THROW(AppendAnalysisReport(empty, true, '.', lines), EAnalysisRefused);
    EXPECT_EQ(lines, std::vector<std::string>{"earlier"});
}

// The set is built by hand: it claims two studies but holds one value in each array. The refusal
// text is not empty, and the throw leaves the vector empty.
TEST(Analysis, RefusesArraysThatDoNotMatchTheCount) {
    StudyData data;
    data.StudyCount = 2;
    data.Effects = {0.5};
    data.Variances = {0.04};
    data.Weights = {25};
    EXPECT_FALSE(AnalysisRefusal(data).empty());
    std::vector<std::string> lines;
    EXPECT_THROW(AppendAnalysisReport(data, false, '.', lines), EAnalysisRefused);
    EXPECT_TRUE(lines.empty());
}

// The second run appends after the first without clearing. Its first line is again the path, and
// the two halves match element by element, so nothing carries over from one run to the next.
TEST(Analysis, PressingAnalyzeTwiceAppendsTwoIdenticalReports) {
    const StudyData data = Parse("h\n0.5 0.04\n0.3 0.09\n0.8 0.05\n");
    std::vector<std::string> lines;
    AppendAnalysisReport(data, true, '.', lines);
    const size_t once = lines.size();
    AppendAnalysisReport(data, true, '.', lines);
    ASSERT_EQ(lines.size(), 2 * once);
    EXPECT_EQ(lines[once], "set.txt");
    EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + once, lines.begin() + once));
}

// With fixed effects only, two studies give 19 lines: the path, the count, a rule at index 4, and
// an empty line last.
TEST(Analysis, ReportStartsWithThePathOfTheDataSetAndItsCount) {
    const std::vector<std::string> lines = Analyze(Parse("h\n0.5 0.04\n0.3 0.09\n"), false);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "set.txt");
    EXPECT_EQ(lines[1], "2 studies");
    EXPECT_EQ(lines[4], "-------------------");
    EXPECT_EQ(lines[18], "");
}

// Both studies have variance 0.04, so both weights are 25, and the pooled mean is (25*0.1 -
// 25*0.1)/50 = 0. A zero t-score gives probabilities of 1 and fail-safe numbers of 0; the iterated
// number still reports two iterations.
TEST(Analysis, PooledMeanOfExactlyZero) {
    const std::vector<std::string> lines = Analyze(Parse("h\n0.1 0.04\n-0.1 0.04\n"), false);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[9], "  t-score = 0.00000000");
    EXPECT_EQ(lines[10], "  Prob(Normal) = 1.00000000");
    EXPECT_EQ(lines[11], "  Prob(t) = 1.00000000");
    EXPECT_EQ(lines[14], "  Rosenthal (0.050) = 0.00000000");
    EXPECT_EQ(lines[15], "  Dashwick Normal (0.050) = 0.00000000");
    EXPECT_EQ(lines[16], "  Dashwick t-N1 (0.050) = 0.00000000");
    EXPECT_EQ(lines[17], "  Dashwick t-N+ (0.050) = 0.00000000  [2 iterations]");
}

// With a single study, the random-effects section holds one note instead of its figures.
TEST(Analysis, OneStudyHasProbabilityOneForTAndNoBetweenStudyVariance) {
    const std::vector<std::string> lines = Analyze(Parse("h\n0.5 0.04\n"));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[11], "  Prob(t) = 1.00000000");
    EXPECT_EQ(lines[19], "Random-Effects Model");
    EXPECT_EQ(lines[21], "s2pooled not defined for a single study");
    EXPECT_EQ(lines[22], "");
}

// Three equal effects lead to the "s2pooled equal to zero" line in place of the random-effects
// figures.
TEST(Analysis, HomogeneousStudiesHaveNoBetweenStudyVariance) {
    const std::vector<std::string> lines = Analyze(Parse("h\n0.4 0.04\n0.4 0.09\n0.4 0.05\n"));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[19], "Random-Effects Model");
    EXPECT_EQ(lines[20], "--------------------");
    EXPECT_EQ(lines[21], "s2pooled equal to zero");
    EXPECT_EQ(lines[22], "");
}

// The fixed-only report must be an exact prefix of the full report.
TEST(Analysis, WithoutRandomEffectsTheReportEndsAfterTheFixedEffects) {
    const StudyData data = Parse("h\n0.5 0.04\n0.3 0.09\n0.8 0.05\n-0.2 0.06\n");
    const std::vector<std::string> fixedOnly = Analyze(data, false);
    const std::vector<std::string> both = Analyze(data, true);
    ASSERT_EQ(fixedOnly.size(), 19u);
    ASSERT_GT(both.size(), 19u);
    EXPECT_TRUE(std::equal(fixedOnly.begin(), fixedOnly.end(), both.begin()));
}

// Data sets whose arithmetic traps: the exception class, the step it names, and the lines
// that stay appended.
struct TrapCase {
    // Shown in the scoped trace, so a failing case can be told apart.
    const char* name;
    // Builds the data set anew on each call.
    std::function<StudyData()> data;
    // The exact dynamic class expected, compared through the base-class reference that is caught.
    const std::type_info& type;
    // Text that must occur somewhere in what().
    const char* step;
    // The number of lines left in the vector after the throw.
    size_t linesKept;
    const char* lastLine;
};

// The weights are the reciprocals of the variances, so they are -25 and about 11.1. Their sum is
// negative.
StudyData NegativeVariances() {
    StudyData data;
    data.FilePath = "negative.txt";
    data.StudyCount = 2;
    data.Effects = {0.5, 0.3};
    data.Variances = {-0.04, 0.09};
    data.Weights = {1 / -0.04, 1 / 0.09};
    return data;
}

// First case: variance 1e-160 gives weight 1e160, whose square of 1e320 is beyond the double
// maximum of about 1.8e308. Last case: variance 1e20 gives weight 1e-20; W = 1 + 1e-20 rounds to 1
// and S2 = 1 + 1e-40 rounds to 1, so W - S2/W is exactly 0.
const TrapCase kTraps[] = {
    {"squared weight beyond the double range", [] { return Parse("h\n0.5 1e-160\n0.3 0.1\n"); },
     typeid(EOverflow), "fixed effects: sums of weights", 5, "-------------------"},
    {"effects too large for the Rosenthal number", [] { return Parse("h\n1e300 1\n2e300 1\n"); },
     typeid(EOverflow), "fixed effects: Rosenthal number", 14, "Basic FailSafe Numbers"},
    {"square root of a negative grand variance", NegativeVariances, typeid(EInvalidOp),
     "fixed effects: t-score", 9, "Tests for difference from zero"},
    {"one weight swamping the other (W - S2/W = 0)", [] { return Parse("h\n0.5 1\n100 1e20\n"); },
     typeid(EZeroDivide), "random effects: between-study variance", 21, "--------------------"},
};

TEST(Analysis, ArithmeticTrapsEndTheCommandKeepingTheLinesProduced) {
    for (size_t i = 0; i < std::size(kTraps); ++i) {
        const TrapCase& c = kTraps[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.name);
        std::vector<std::string> lines;
        try {
            // The lines appended before the trap stay in the vector after the exception leaves the
            // call.
            AppendAnalysisReport(c.data(), true, '.', lines);
            // Reached only when the report finishes without throwing.
            ADD_FAILURE() << "no trap";
        } catch (const EMathError& error) {
            EXPECT_EQ(typeid(error), c.type) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.step), std::string::npos) << error.what();
        }
        EXPECT_EQ(lines.size(), c.linesKept);
        // The guard is needed because back() must not be called on an empty vector.
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), c.lastLine);
        }
    }
}

// The message is the trap's text followed by the step in parentheses.
TEST(Analysis, TrapMessagesNameWhatHappened) {
    std::vector<std::string> lines;
    try {
        AppendAnalysisReport(Parse("h\n0.5 1e-160\n0.3 0.1\n"), false, '.', lines);
        FAIL() << "no trap";
    } catch (const EMathError& error) {
        EXPECT_STREQ(error.what(), "Floating point overflow (fixed effects: sums of weights)");
    }
}

// After an overflow trap, a run on ordinary data completes without throwing.
TEST(Analysis, AnAnalysisAfterATrapStartsClean) {
    std::vector<std::string> lines;
    EXPECT_THROW(AppendAnalysisReport(Parse("h\n0.5 1e-160\n0.3 0.1\n"), true, '.', lines),
                 EOverflow);
    lines.clear();
    EXPECT_NO_THROW(AppendAnalysisReport(Parse("h\n0.5 0.04\n0.3 0.09\n"), true, '.', lines));
    EXPECT_FALSE(lines.empty());
}

} // namespace

namespace {

// The fail-safe iterations give up at the cap, or when a value repeats one of the last 16
// values they started from (older values are forgotten: a long cycle runs into the cap).
TEST(Analysis, SettleWatchGivesUpOnRepeatsAndAtTheCap) {
    // The values 0 to 19 are remembered. Only the last 16, which are 4 to 19, are kept, so 4
    // counts as a repeat while 3 has been forgotten.
    AnalysisSteps::SettleWatch watch;
    for (int i = 0; i < 20; ++i)
        watch.Remember(i);
    EXPECT_TRUE(watch.GivesUp(19, 20));
    EXPECT_TRUE(watch.GivesUp(4, 20));
    EXPECT_FALSE(watch.GivesUp(3, 20));
    EXPECT_FALSE(watch.GivesUp(20.5, 20));
    // 20.5 was never remembered, so it gives up only once the second argument reaches the cap.
    EXPECT_FALSE(watch.GivesUp(20.5, kMaxFailSafeIterations - 1));
    EXPECT_TRUE(watch.GivesUp(20.5, kMaxFailSafeIterations));
}

} // namespace
