// Whole reports of the "Analyze" command against golden files. The data sets cover the
// documented cases: the eight-study example, three identical studies, a pooled mean of exactly
// zero, one study, homogeneous studies, Q equal to its degrees of freedom, both random-effects
// numbers collapsing, iterations that never settle, many added studies, other line ends and
// layouts, and another decimal separator.
#include "analysis/MetaAnalysis.h"
#include "analysis/StudyData.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace {

struct GoldenCase {
    const char* dataFile; // below the source tree
    bool randomEffects;
    char separator;
    const char* golden; // below tests/analysis/golden
};

const GoldenCase kCases[] = {
    {"examples/eight-studies.txt", true, '.', "eight-studies.txt"},
    {"examples/eight-studies.txt", false, '.', "eight-studies-fixed.txt"},
    {"examples/eight-studies.txt", true, ',', "eight-studies-comma.txt"},
    {"examples/three-identical.txt", true, '.', "three-identical.txt"},
    {"tests/analysis/data/mirrored-eight.txt", true, '.', "mirrored-eight.txt"},
    {"tests/analysis/data/plus-minus.txt", true, '.', "plus-minus.txt"},
    {"tests/analysis/data/one-study.txt", true, '.', "one-study.txt"},
    {"tests/analysis/data/homogeneous.txt", true, '.', "homogeneous.txt"},
    {"tests/analysis/data/q-equals-df.txt", true, '.', "q-equals-df.txt"},
    {"tests/analysis/data/collapse.txt", true, '.', "collapse.txt"},
    {"tests/analysis/data/not-significant.txt", true, '.', "not-significant.txt"},
    {"tests/analysis/data/not-settling.txt", true, '.', "not-settling.txt"},
    {"tests/analysis/data/twenty-heterogeneous.txt", true, '.', "twenty-heterogeneous.txt"},
    {"tests/analysis/data/twenty-cycling.txt", true, '.', "twenty-cycling.txt"},
    {"tests/analysis/data/sixty-strong.txt", true, '.', "sixty-strong.txt"},
    {"tests/analysis/data/eight-crlf.txt", true, '.', "eight-crlf.txt"},
    {"tests/analysis/data/eight-columns-tabs.txt", true, '.', "eight-columns-tabs.txt"},
};

// The report of one case; the data set is labelled with its file name so that the golden
// files do not depend on where the tree lies.
std::vector<std::string> Report(const GoldenCase& c) {
    const std::string path = c.dataFile;
    const LoadOutcome loaded =
        ParseStudyText(TestFiles::ReadSource(path), path.substr(path.rfind('/') + 1));
    EXPECT_TRUE(loaded.Ok()) << loaded.Message;
    std::vector<std::string> lines;
    AppendAnalysisReport(loaded.Data, c.randomEffects, c.separator, lines);
    return lines;
}

TEST(ReportGolden, EveryCaseMatchesItsGoldenFile) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + kCases[i].dataFile);
        EXPECT_EQ(TestFiles::CompareWithGolden(kCases[i].golden, Report(kCases[i])), "");
    }
}

// Values that the documentation of the method lists for the eight-study example.
TEST(ReportGolden, EightStudyExampleHasThePublishedValues) {
    const std::vector<std::string> lines = Report(kCases[0]);
    const char* expected[] = {
        "Grand Mean = 0.34480519",
        "Grand Variance = 0.00584416",
        "  t-score = 4.51037764",
        "  Prob(Normal) = 0.00000648",
        "  Prob(t) = 0.00276377",
        "  Rosenthal (0.050) = 59.09542887",
        "  Dashwick Normal (0.050) = 52.12739068",
        "Grand Mean = 0.38412438",
        "Grand Variance = 0.01457120",
        "  t-score = 3.18217576",
        "  Prob(Normal) = 0.00146186",
        "  Prob(t) = 0.01544382",
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected[i]), lines.end()) << expected[i];
    }
}

TEST(ReportGolden, ThreeIdenticalStudiesGiveEqualRosenthalAndNormalNumbers) {
    const std::vector<std::string> lines = Report(kCases[3]);
    ASSERT_GE(lines.size(), 19u);
    EXPECT_EQ(lines[14], "  Rosenthal (0.050) = 17.78160497");
    EXPECT_EQ(lines[15], "  Dashwick Normal (0.050) = 17.78160497");
}

TEST(ReportGolden, MirroredSetDiffersOnlyInTheSignsOfMeansAndTScores) {
    const std::vector<std::string> original = Report(kCases[0]);
    const std::vector<std::string> mirrored = Report(kCases[4]);
    ASSERT_EQ(original.size(), mirrored.size());
    for (size_t i = 1; i < original.size(); ++i) {
        SCOPED_TRACE(i);
        const bool signed_ =
            original[i].starts_with("Grand Mean") || original[i].starts_with("  t-score");
        if (!signed_) {
            EXPECT_EQ(original[i], mirrored[i]);
            continue;
        }
        const size_t eq = original[i].find("= ");
        EXPECT_EQ(original[i].substr(0, eq + 2) + "-" + original[i].substr(eq + 2), mirrored[i]);
    }
}

TEST(ReportGolden, DecimalSeparatorReplacesEveryPointAndNothingElse) {
    const std::vector<std::string> point = Report(kCases[0]);
    const std::vector<std::string> comma = Report(kCases[2]);
    ASSERT_EQ(point.size(), comma.size());
    for (size_t i = 1; i < point.size(); ++i) {
        SCOPED_TRACE(i);
        std::string expected = point[i];
        for (char& c : expected) {
            if (c == '.') c = ',';
        }
        EXPECT_EQ(comma[i], expected);
    }
}

} // namespace
