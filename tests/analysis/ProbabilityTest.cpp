// Probability functions: the documented values, independent closed forms and the C library's
// erfc/lgamma as checks of accuracy, and an exact rational emulation of the same steps
// (tests/analysis/reference_report.py) as a bit-for-bit check on every platform.
#include "analysis/Probability.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <numbers>
#include <sstream>

namespace {

// The exact two-tailed normal probability, P(|Z| > |x|) = erfc(|x|/√2), used as the reference.
double TrueTwoTailed(double x) {
    return std::erfc(std::fabs(x) / std::numbers::sqrt2);
}

// NormalQuantile takes an upper-tail p, so 0.05 gives about 1.645 and 0.95 gives about -1.645.
// TQuantile takes a two-tailed p, so p = 1 gives 0. At 0, the tails differ from 0.5 and 1 by the
// approximation's own error. LogGamma(5) = ln 4! = ln 24.
TEST(Probability, DocumentedValues) {
    EXPECT_EQ(NormalQuantile(0.5), 0.0);
    EXPECT_NEAR(NormalQuantile(0.05), 1.6452114, 5e-8);
    EXPECT_NEAR(NormalQuantile(0.025), 1.9603949, 5e-8);
    EXPECT_NEAR(NormalQuantile(0.95), -1.6452114, 5e-8);
    EXPECT_NEAR(NormalLowerTail(0), 0.5000000005, 5e-11);
    EXPECT_NEAR(NormalTwoTailed(0), 0.9999999990, 1e-10);
    EXPECT_NEAR(NormalTwoTailed(1.96), 0.0499957, 5e-8);
    EXPECT_NEAR(TQuantile(0.05, 10), 2.2281, 2e-4);
    EXPECT_NEAR(TQuantile(0.05, 1), 12.706, 1e-3);
    EXPECT_EQ(TQuantile(1, 7), 0.0);
    EXPECT_NEAR(LogGamma(5), std::log(24.0), 2e-10);
}

TEST(Probability, NormalTailsWithinTheApproximationError) {
    // Abramowitz and Stegun 26.2.17: |error| < 7.5e-8 for Phi, so 1.5e-7 for two tails.
    for (double x = -6; x <= 6; x += 0.125) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(NormalTwoTailed(x), TrueTwoTailed(x), 1.5e-7);
        EXPECT_NEAR(NormalLowerTail(x), 0.5 * std::erfc(-x / std::numbers::sqrt2), 7.5e-8);
    }
}

TEST(Probability, NormalQuantileWithinTheApproximationError) {
    // Abramowitz and Stegun 26.2.23: |error| < 4.5e-4.
    for (double p : {0.0005, 0.005, 0.025, 0.05, 0.1, 0.3, 0.45, 0.55, 0.8, 0.975, 0.999}) {
        SCOPED_TRACE(p);
        // Each of the 200 halvings narrows the bracket, which starts 20 wide, until it is far
        // below double resolution.
        double low = -10, high = 10; // upper tail 0.5 erfc(z / sqrt 2) = p, by bisection
        for (int i = 0; i < 200; ++i) {
            const double mid = (low + high) / 2;
            (0.5 * std::erfc(mid / std::numbers::sqrt2) > p ? low : high) = mid;
        }
        EXPECT_NEAR(NormalQuantile(p), low, 4.5e-4);
    }
}

// The closed forms cover 1, 2 and 3 degrees of freedom. The result must be symmetric in t, and a
// million degrees of freedom must come close to the normal.
TEST(Probability, StudentTAgreesWithClosedForms) {
    const double pi = std::numbers::pi;
    for (double t = 0.25; t <= 12; t += 0.25) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(TTwoTailed(t, 1), 1 - 2 / pi * std::atan(t), 1e-6);
        EXPECT_NEAR(TTwoTailed(t, 2), 1 - t / std::sqrt(2 + t * t), 1e-6);
        const double u = t / std::sqrt(3.0);
        EXPECT_NEAR(TTwoTailed(t, 3), 1 - 2 / pi * (std::atan(u) + u / (1 + u * u)), 1e-6);
        EXPECT_EQ(TTwoTailed(-t, 3), TTwoTailed(t, 3));
    }
    EXPECT_NEAR(TTwoTailed(1.96, 1e6), TrueTwoTailed(1.96), 1e-5);
}

// A t of zero, and zero or negative degrees of freedom, all give 1.
TEST(Probability, StudentTSpecialArguments) {
    EXPECT_EQ(TTwoTailed(0, 5), 1.0);
    EXPECT_EQ(TTwoTailed(2, 0), 1.0);
    EXPECT_EQ(TTwoTailed(2, -3.5), 1.0);
}

TEST(Probability, TQuantileLandsNearTheCriticalValue) {
    struct {
        double nu, exact, tolerance;
    } const cases[] = {{1, 12.7062047, 1e-3}, {2, 4.3026527, 5e-4},  {5, 2.5705818, 2e-4},
                       {10, 2.2281389, 2e-4}, {30, 2.0422725, 2e-4}, {1e6, 1.9599679, 2e-4}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(TQuantile(0.05, cases[i].nu), cases[i].exact, cases[i].tolerance);
    }
    // The critical value falls as the degrees of freedom grow, so a fractional value must lie
    // between those of its integer neighbours, within the tolerance.
    const double fractional = TQuantile(0.05, 12.37);
    EXPECT_LT(fractional, TQuantile(0.05, 12) + 1e-4);
    EXPECT_GT(fractional, TQuantile(0.05, 13) - 1e-4);
    EXPECT_NEAR(TTwoTailed(fractional, 12.37), 0.05, 2e-4);
}

// I_x(1,1) = x, I_x(3,1) = x³ and I_x(1,4) = 1 - (1-x)⁴.
TEST(Probability, IncompleteBetaAgreesWithClosedForms) {
    for (double x = 0.05; x < 1; x += 0.05) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(BETAI(1, 1, x), x, 1e-7);
        EXPECT_NEAR(BETAI(3, 1, x), x * x * x, 1e-7);
        EXPECT_NEAR(BETAI(1, 4, x), 1 - std::pow(1 - x, 4), 1e-7);
    }
    EXPECT_EQ(BETAI(2, 3, 0), 0.0);
    EXPECT_NEAR(BETAI(2, 3, 1), 1.0, 1e-15);
}

TEST(Probability, LogGammaAgreesWithTheCLibrary) {
    for (double x : {0.5, 1.0, 1.5, 2.5, 3.7, 10.0, 37.25, 100.5, 1e4}) {
        SCOPED_TRACE(x);
        // The tolerance is relative once |lgamma| exceeds 1, and absolute below that.
        EXPECT_NEAR(LogGamma(x), std::lgamma(x), 2e-10 * std::max(1.0, std::fabs(std::lgamma(x))));
    }
}

// from_chars in hex format accepts no "0x" prefix, so the sign and the prefix are taken off first
// and the sign is put back afterwards. If parsing fails, value stays 0.
double ParseHex(const std::string& text) {
    const bool negative = text.front() == '-';
    std::string digits = text.substr(negative ? 1 : 0);
    if (digits.starts_with("0x")) digits = digits.substr(2);
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::hex);
    return negative ? -value : value;
}

// at() throws when a line has too few arguments for its function.
double Evaluate(const std::string& name, const std::vector<double>& a) {
    if (name == "NormalLowerTail") return NormalLowerTail(a.at(0));
    if (name == "NormalQuantile") return NormalQuantile(a.at(0));
    if (name == "NormalTwoTailed") return NormalTwoTailed(a.at(0));
    if (name == "TTwoTailed") return TTwoTailed(a.at(0), a.at(1));
    if (name == "TQuantile") return TQuantile(a.at(0), a.at(1));
    if (name == "BETAI") return BETAI(a.at(0), a.at(1), a.at(2));
    if (name == "LogGamma") return LogGamma(a.at(0));
    ADD_FAILURE() << "unknown function " << name;
    return 0;
}

// Each line holds a function name, its decimal arguments and then the expected result as a hex
// float. Blank lines and '#' lines are skipped. Requiring at least 40 checked lines makes a
// missing or truncated file fail.
TEST(Probability, EveryBitAsTheExactEmulation) {
    const auto lines = TestFiles::SplitLines(
        TestFiles::ReadSource("tests/analysis/golden/probability-values.txt"));
    size_t checked = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == '#') continue;
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
        std::istringstream fields(lines[i]);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        ASSERT_GE(words.size(), 3u);
        std::vector<double> arguments;
        // The arguments are the words between the first and the last.
        for (size_t j = 1; j + 1 < words.size(); ++j)
            arguments.push_back(std::stod(words[j]));
        const double expected = ParseHex(words.back());
        const double actual = Evaluate(words[0], arguments);
        // The comparison is exact, and printing in hexfloat shows which bits differ.
        EXPECT_EQ(actual, expected) << std::hexfloat << actual << " vs " << expected;
        ++checked;
    }
    EXPECT_GE(checked, 40u);
}

// BETACF with a = b = 1e5 reports two lines, and BETAI with x = 1.5, outside [0, 1], reports a
// third. The sink captures the local vector by reference, so it is reset before the checks run.
TEST(Probability, DiagnosticsGoToTheSinkAndTheResultsStayTheSame) {
    std::vector<std::string> lines;
    const double silentBeta = BETACF(1e5, 1e5, 0.5);
    SetProbabilityDiagnostics([&lines](const std::string& line) { lines.push_back(line); });
    const double reportedBeta = BETACF(1e5, 1e5, 0.5);
    BETAI(2, 3, 1.5);
    SetProbabilityDiagnostics(nullptr);
    EXPECT_EQ(reportedBeta, silentBeta);
    const std::vector<std::string> expected = {
        "pause in BETACF", "a or b too big, or itmax too small", "pause in routine BETAI"};
    EXPECT_EQ(lines, expected);
}

// These degrees of freedom, including a fractional one and very large ones, must produce no
// diagnostic at p = 0.05.
TEST(Probability, NoDiagnosticsForTheArgumentsOfTheAnalysis) {
    std::vector<std::string> lines;
    SetProbabilityDiagnostics([&lines](const std::string& line) { lines.push_back(line); });
    for (double nu : {1.0, 2.5, 10.0, 137.0, 1e4, 1e6})
        TQuantile(0.05, nu);
    SetProbabilityDiagnostics(nullptr);
    EXPECT_TRUE(lines.empty());
}

} // namespace
