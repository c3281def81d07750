// The random-effects block: between-study variance from the heterogeneity statistic Q
// (DerSimonian and Laird's moment estimate), the random-effects pooled mean with its tests,
// and the two random-effects Dashwick numbers, each found by adding null studies until the
// rounded number settles.
#include "analysis/AnalysisSteps.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/Probability.h"
#include "analysis/RepeatedSum.h"

#include <cstdint>

using namespace AnalysisSteps;

namespace {

struct Inputs {
    const StudyData& data;
    FixedEffectsResult fixed;
    int n;
};

// Q with the fixed-effects mean replaced by `mean` (steps 1, 7.3 and 10.3).
double Heterogeneity(const Inputs& in, double mean, const char* step) {
    return CheckedPass([&](bool checkEach) {
        const double* y = in.data.Effects.data();
        const double* w = in.data.Weights.data();
        double Q = 0;
        for (int i = 0; i < in.n; ++i) {
            const Ext d = Ext(y[i]) - mean;
            Q = StoreDouble(Q + Ext(w[i]) * (d * d));
            if (checkEach) CheckTraps(step);
        }
        return Q;
    });
}

struct Weighted {
    double W = 0, SWY = 0;
};

// Sums of the weights 1/(v_i + tau2) and of the weighted effects (steps 4, 7.7, 10.7).
Weighted WeightedSums(const Inputs& in, double tau2, const char* step) {
    return CheckedPass([&](bool checkEach) {
        const double* y = in.data.Effects.data();
        const double* v = in.data.Variances.data();
        Weighted s;
        for (int i = 0; i < in.n; ++i) {
            const double wi = StoreDouble(1 / (Ext(v[i]) + tau2));
            s.W = StoreDouble(s.W + Ext(wi));
            s.SWY = StoreDouble(s.SWY + Ext(y[i]) * wi);
            if (checkEach) CheckTraps(step);
        }
        return s;
    });
}

// SWY^2 / t_alpha^2 - W: the added weight that brings the pooled mean to the critical value.
double AddedWeight(const Weighted& s, double tAlpha, const char* step) {
    const double result = StoreDouble(Ext(s.SWY) * s.SWY / (Ext(tAlpha) * tAlpha) - s.W);
    CheckTraps(step);
    return result;
}

// tau2' of steps 7.5 and 10.5 for added weight `added`, given Q' and A2 with the added studies
// and the degrees of freedom n - 1 + (number of added studies).
double IterationTau2(const Inputs& in, double Q, double A2, Ext dof, double added,
                     const char* step) {
    const Ext total = Ext(in.fixed.W) + added;
    const double tau2 = StoreDouble((Ext(Q) - dof) / (total - (Ext(in.fixed.S2) + A2) / total));
    CheckTraps(step);
    return tau2;
}

double MeanWithAdded(const Inputs& in, double added, const char* step) {
    const double mean = StoreDouble(Ext(in.fixed.W) * in.fixed.M / (Ext(in.fixed.W) + added));
    CheckTraps(step);
    return mean;
}

// Steps 6 to 8: the t-N number, kFixedStudies added studies sharing the weight N.
std::string DashwickTNLine(const Inputs& in, const Weighted& re, char separator) {
    const char* step = "random effects: Dashwick t-N";
    const Ext n_ = in.n;
    double N = AddedWeight(re, TQuantile(kAlpha, in.n), step);
    if (N < 0) N = 0;
    SettleWatch watch;
    for (int iterations = 1;; ++iterations) {
        watch.Remember(N);
        const double mean = MeanWithAdded(in, N, step);
        double Q = Heterogeneity(in, mean, step);
        double A2 = 0;
        const Ext share = Ext(N) / kFixedStudies;
        for (int j = 0; j < kFixedStudies; ++j) {
            Q = StoreDouble(Q + Ext(mean) * mean * share);
            A2 = StoreDouble(A2 + share * share);
        }
        CheckTraps(step);
        const double tau2 = IterationTau2(in, Q, A2, n_ - 1 + kFixedStudies, N, step);
        if (tau2 <= 0) {
            return DashwickTNLabel(separator) + " collapses to fixed-effects model";
        }
        const Weighted sums = WeightedSums(in, tau2, step);
        const double tAlpha = TQuantile(kAlpha, in.n - 1 + kFixedStudies);
        CheckTraps(step);
        const double next = AddedWeight(sums, tAlpha, step);
        if (Rounded(next) == Rounded(N)) {
            double studies = StoreDouble(n_ / in.fixed.W * N / kFixedStudies);
            CheckTraps(step);
            if (studies < 0) studies = 0;
            return DashwickTNLabel(separator) + ValueWithIterations(studies, iterations, separator);
        }
        if (watch.GivesUp(next, iterations)) {
            return DashwickTNLabel(separator) + NotSettledText(iterations);
        }
        N = next;
    }
}

// The number of added studies of average weight, as a loop count: every count beyond 2^62
// adds the same as 2^62 would, since a sum stops changing long before.
int64_t LoopCount(Ext k) {
    constexpr Ext kMaxCount = 4611686018427387904.0L; // 2^62
    if (!(k > 0)) return 0;
    return k >= kMaxCount ? static_cast<int64_t>(kMaxCount) : static_cast<int64_t>(k);
}

// Steps 9 to 11: the t-N+ number, as many added studies as the number itself, each of the
// average fixed-effects weight W/n.
std::string DashwickTNPlusLine(const Inputs& in, const Weighted& re, char separator) {
    const char* step = "random effects: Dashwick t-N+";
    const Ext n_ = in.n;
    const Ext W = in.fixed.W;
    double E = AddedWeight(re, TQuantile(kAlpha, in.n), step);
    if (E < 0) E = 0;
    SettleWatch watch;
    for (int iterations = 1;; ++iterations) {
        watch.Remember(E);
        const double mean = MeanWithAdded(in, E, step);
        double Q = Heterogeneity(in, mean, step);
        const Ext k = Rounded(n_ * E / W);
        const Ext averageWeight = W / n_;
        Q = AddRepeated(Q, Ext(mean) * mean * averageWeight, LoopCount(k));
        const double A2 = AddRepeated(0, averageWeight * averageWeight, LoopCount(k));
        CheckTraps(step);
        const double tau2 = IterationTau2(in, Q, A2, n_ - 1 + k, E, step);
        if (tau2 <= 0) {
            return DashwickTNPlusLabel(separator) + " collapses to fixed-effects model  [" +
                   std::to_string(iterations) + " iterations]";
        }
        const Weighted sums = WeightedSums(in, tau2, step);
        const double tAlpha = TQuantile(kAlpha, StoreDouble(n_ - 1 + k));
        CheckTraps(step);
        const double next = AddedWeight(sums, tAlpha, step);
        if (Rounded(n_ * next / W) == k) {
            double studies = StoreDouble(n_ / W * E / kRelativeSize);
            CheckTraps(step);
            if (studies < 0) studies = 0;
            return DashwickTNPlusLabel(separator) +
                   ValueWithIterations(studies, iterations, separator);
        }
        if (watch.GivesUp(next, iterations)) {
            return DashwickTNPlusLabel(separator) + NotSettledText(iterations);
        }
        E = next;
    }
}

} // namespace

void AppendRandomEffectsReport(const StudyData& data, const FixedEffectsResult& fixed,
                               char separator, std::vector<std::string>& lines) {
    const std::string refusal = AnalysisRefusal(data);
    if (!refusal.empty()) throw EAnalysisRefused(refusal);
    ExtendedMath::ExtendedPrecisionScope precision;
    ExtendedMath::ClearTraps();
    const Inputs in{data, fixed, data.StudyCount};
    const Ext n_ = in.n;

    lines.push_back("Random-Effects Model");
    lines.push_back("--------------------");
    if (in.n < 2) {
        // Q and W - S2/W are both zero for one study: no between-study variance to estimate.
        lines.push_back("s2pooled not defined for a single study");
        lines.push_back("");
        return;
    }
    const double Q = Heterogeneity(in, fixed.M, "random effects: heterogeneity Q");
    const double tau2 = StoreDouble((Ext(Q) - (n_ - 1)) / (Ext(fixed.W) - Ext(fixed.S2) / fixed.W));
    CheckTraps("random effects: between-study variance");
    if (!(tau2 > 0)) {
        lines.push_back("s2pooled equal to zero");
        lines.push_back("");
        return;
    }
    const Weighted re = WeightedSums(in, tau2, "random effects: weights");
    const double M = StoreDouble(Ext(re.SWY) / re.W);
    CheckTraps("random effects: grand mean");
    lines.push_back("Grand Mean = " + F8(M, separator));
    const double V = StoreDouble(1 / Ext(re.W));
    CheckTraps("random effects: grand variance");
    lines.push_back("Grand Variance = " + F8(V, separator));
    lines.push_back("Tests for difference from zero");
    const double t = StoreDouble(Ext(M) / ExtendedMath::Sqrt(V));
    CheckTraps("random effects: t-score");
    lines.push_back("  t-score = " + F8(t, separator));
    const double pNormal = NormalTwoTailed(t);
    CheckTraps("random effects: normal probability");
    lines.push_back("  Prob(Normal) = " + F8(pNormal, separator));
    const double pT = TTwoTailed(t, in.n - 1);
    CheckTraps("random effects: t probability");
    lines.push_back("  Prob(t) = " + F8(pT, separator));
    lines.push_back("");
    lines.push_back("Random Effects FailSafe Numbers");
    lines.push_back(DashwickTNLine(in, re, separator));
    lines.push_back(DashwickTNPlusLine(in, re, separator));
    lines.push_back("");
}
