// The fixed-effects model (inverse-variance pooled mean, tests against zero) and the basic
// fail-safe numbers: Rosenthal's and the Dashwick normal, t-N and iterative t-N+ numbers.
// All sums run in index order with every partial sum rounded to a double.
#include "analysis/AnalysisSteps.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/Probability.h"

using namespace AnalysisSteps;

// The count is checked before the sizes, so a zero or negative count gets the no-studies text.
// Otherwise each of the three arrays must hold exactly StudyCount values, so 3 studies with 2
// weights are refused.
std::string AnalysisRefusal(const StudyData& data) {
    if (data.StudyCount <= 0) return "You cannot analyze a data set with no studies.";
    const size_t n = static_cast<size_t>(data.StudyCount);
    if (data.Effects.size() != n || data.Variances.size() != n || data.Weights.size() != n) {
        return "The data set is inconsistent: its study count does not match its values.";
    }
    return {};
}

namespace {

struct FixedSums {
    double W = 0, S2 = 0, SWY = 0;
};

// Step 1: sum of weights, of squared weights and of weighted effects.
FixedSums SumStudies(const StudyData& data) {
    // The lambda builds fresh sums on each call, so the checking rerun starts from zero instead of
    // adding the studies twice.
    return CheckedPass([&data](bool checkEach) {
        FixedSums s;
        const double* y = data.Effects.data();
        const double* w = data.Weights.data();
        for (int i = 0; i < data.StudyCount; ++i) {
            const Ext wi = w[i];
            s.W = StoreDouble(s.W + wi);
            s.S2 = StoreDouble(s.S2 + wi * wi);
            s.SWY = StoreDouble(s.SWY + wi * y[i]);
            if (checkEach) CheckTraps("fixed effects: sums of weights");
        }
        return s;
    });
}

// Step 5.1: the sum of each study's effect over its standard error.
double SumOfZValues(const StudyData& data) {
    return CheckedPass([&data](bool checkEach) {
        const double* y = data.Effects.data();
        const double* w = data.Weights.data();
        double SZ = 0;
        for (int i = 0; i < data.StudyCount; ++i) {
            // The standard error is sqrt(1/w). A zero weight makes 1/w infinite and raises the
            // zero-divide flag, which the checking rerun throws at that study.
            SZ = StoreDouble(SZ + Ext(y[i]) / ExtendedMath::Sqrt(1 / Ext(w[i])));
            if (checkEach) CheckTraps("fixed effects: Rosenthal sum of z values");
        }
        return SZ;
    });
}

// Replaces values below zero by zero; exactly zero stays as it is.
double NotNegative(double x) {
    return x < 0 ? 0 : x;
}

// Step 8: the t-N+ number, whose added studies feed back into the degrees of freedom.
std::string DashwickTNPlusLine(int n, const FixedSums& s, char separator) {
    // E, the number of added studies, starts at 1. Each round takes the critical t for n + E - 1
    // degrees of freedom and recomputes the number. Example: n = 5 and E = 1 give nu = 5. A result
    // of 3.4 rounds to 3, not 1, so E becomes 3.4 and nu becomes 7.4. A following 3.2 rounds like
    // 3.4 and is reported.
    const Ext n_ = n;
    double E = 1.0;
    SettleWatch watch;
    for (int iterations = 1;; ++iterations) {
        watch.Remember(E);
        const double nu = StoreDouble(n_ + E - 1);
        CheckTraps("fixed effects: Dashwick t-N+ degrees of freedom");
        const double tAlpha = TQuantile(kAlpha, nu);
        CheckTraps("fixed effects: Dashwick t-N+ critical value");
        const double next = StoreDouble((Ext(s.SWY) * s.SWY / (Ext(tAlpha) * tAlpha) - s.W) *
                                        ((n_ / s.W) / kRelativeSize));
        CheckTraps("fixed effects: Dashwick t-N+ number");
        // nu + 1 - n is E after nu was rounded to a double, so this compares the new number with
        // the one it came from.
        if (Rounded(next) == Rounded(Ext(nu) + 1 - n_)) {
            return DashwickTNPlusLabel(separator) +
                   ValueWithIterations(NotNegative(next), iterations, separator);
        }
        // This runs after the settle test, so a value that both repeats and settles is still
        // reported as a number.
        if (watch.GivesUp(next, iterations)) {
            return DashwickTNPlusLabel(separator) + NotSettledText(iterations);
        }
        E = next;
    }
}

} // namespace

FixedEffectsResult AppendFixedEffectsReport(const StudyData& data, char separator,
                                            std::vector<std::string>& lines) {
    // The refusal comes before the precision scope and before any line is appended.
    const std::string refusal = AnalysisRefusal(data);
    if (!refusal.empty()) throw EAnalysisRefused(refusal);
    ExtendedMath::ExtendedPrecisionScope precision;
    // Without this, flags left by earlier code would be blamed on the first checked step.
    ExtendedMath::ClearTraps();
    const int n = data.StudyCount;
    const Ext n_ = n;
    const std::string alpha = F3(kAlpha, separator);

    lines.push_back(data.FilePath);
    lines.push_back(std::to_string(n) + " studies");
    lines.push_back("");
    lines.push_back("Fixed-Effects Model");
    lines.push_back("-------------------");
    const FixedSums s = SumStudies(data);
    // A zero sum of weights makes this 0/0 or x/0, which ends the command here with the heading
    // lines already appended.
    const double M = StoreDouble(Ext(s.SWY) / s.W);
    CheckTraps("fixed effects: grand mean");
    lines.push_back("Grand Mean = " + F8(M, separator));
    const double V = StoreDouble(1 / Ext(s.W));
    CheckTraps("fixed effects: grand variance");
    lines.push_back("Grand Variance = " + F8(V, separator));
    lines.push_back("");
    lines.push_back("Tests for difference from zero");
    const double t = StoreDouble(Ext(M) / ExtendedMath::Sqrt(V));
    CheckTraps("fixed effects: t-score");
    lines.push_back("  t-score = " + F8(t, separator));
    const double pNormal = NormalTwoTailed(t);
    CheckTraps("fixed effects: normal probability");
    lines.push_back("  Prob(Normal) = " + F8(pNormal, separator));
    // The degrees of freedom are n - 1, so with one study they are 0 and TTwoTailed returns 1.
    const double pT = TTwoTailed(t, n - 1);
    CheckTraps("fixed effects: t probability");
    lines.push_back("  Prob(t) = " + F8(pT, separator));
    lines.push_back("");
    lines.push_back("Basic FailSafe Numbers");

    const double SZ = SumOfZValues(data);
    const double zAlpha = NormalQuantile(kAlpha);
    CheckTraps("fixed effects: normal critical value");
    const Ext zAlpha2 = Ext(zAlpha) * zAlpha;
    // Example: SZ = 5 with a z of about 1.645 (z^2 about 2.706) and n = 3 gives about 9.24 - 3 =
    // 6.24.
    const double rosenthal = StoreDouble(Ext(SZ) * SZ / zAlpha2 - n_);
    CheckTraps("fixed effects: Rosenthal number");
    lines.push_back("  Rosenthal (" + alpha + ") = " + F8(NotNegative(rosenthal), separator));

    const Ext swy2 = Ext(s.SWY) * s.SWY;
    // SWY^2/z^2 - W is the added weight that brings the pooled z to the critical value.
    // Multiplying by n/W turns it into studies of average weight.
    const double normal = StoreDouble((swy2 / zAlpha2 - s.W) * (n_ / s.W));
    CheckTraps("fixed effects: Dashwick normal number");
    lines.push_back("  Dashwick Normal (" + alpha + ") = " + F8(NotNegative(normal), separator));

    // kFixedStudies added studies give n degrees of freedom, and kAlpha is passed as a two-tailed
    // probability.
    const double tAlpha = TQuantile(kAlpha, n - 1 + kFixedStudies);
    CheckTraps("fixed effects: Dashwick t-N critical value");
    const double tN =
        StoreDouble(((swy2 / (Ext(tAlpha) * tAlpha) - s.W) * (n_ / s.W)) / kFixedStudies);
    CheckTraps("fixed effects: Dashwick t-N number");
    lines.push_back(DashwickTNLabel(separator) + " = " + F8(NotNegative(tN), separator));

    lines.push_back(DashwickTNPlusLine(n, s, separator));
    lines.push_back("");
    return FixedEffectsResult{s.W, s.S2, M};
}

void AppendAnalysisReport(const StudyData& data, bool randomEffects, char separator,
                          std::vector<std::string>& lines) {
    // The random-effects call repeats the refusal check and opens its own precision scope.
    const FixedEffectsResult fixed = AppendFixedEffectsReport(data, separator, lines);
    if (randomEffects) AppendRandomEffectsReport(data, fixed, separator, lines);
}
