// Probability functions. Every named intermediate is a double (StoreDouble); expressions are
// evaluated in extended precision (Ext). Only 2*pi and sqrt(2*pi) of the gamma series are
// extended-precision constants; all other coefficients are double literals.
#include "analysis/Probability.h"

#include "analysis/ExtendedMath.h"

#include <cmath>
#include <utility>

using ExtendedMath::Exp;
using ExtendedMath::Ext;
using ExtendedMath::ExtendedPrecisionScope;
using ExtendedMath::Ln;
using ExtendedMath::Sqrt;
using ExtendedMath::StoreDouble;

namespace {

// The sink is a function-local static, so it exists before any caller uses it. It starts empty,
// which keeps Diagnose silent.
ProbabilityDiagnostics& DiagnosticsSink() {
    static ProbabilityDiagnostics sink;
    return sink;
}

void Diagnose(const char* line) {
    if (DiagnosticsSink()) DiagnosticsSink()(line);
}

Ext Abs(Ext x) {
    return x < 0 ? -x : x;
}

constexpr Ext kTwoPi = 6.283185307179586477L;
constexpr Ext kSqrtTwoPi = 2.50662827465L;

} // namespace

void SetProbabilityDiagnostics(ProbabilityDiagnostics sink) {
    DiagnosticsSink() = std::move(sink);
}

// Takes the upper tail q of |x| as the density times a polynomial in t, then returns 0.5 + (0.5 -
// q), or 0.5 - (0.5 - q) for negative x. Example x = 0: t = 1, and the coefficients sum to about
// 1.2533, which times 1/sqrt(2 pi) gives q and a result near 0.5.
double NormalLowerTail(double x) {
    ExtendedPrecisionScope precision;
    const double t = StoreDouble(1 / (1 + 0.2316419 * Abs(x)));
    const double c = StoreDouble(1 / Sqrt(kTwoPi));
    const Ext tt = t;
    const double q = StoreDouble(
        c * Exp(-(Ext(x) * x) / 2) * tt *
        (0.31938153 +
         tt * (-0.356563782 + tt * (1.781477937 + tt * (-1.821255978 + tt * 1.330274429)))));
    const double d = StoreDouble(0.5 - Ext(q));
    return x >= 0 ? StoreDouble(0.5 + Ext(d)) : StoreDouble(0.5 - Ext(d));
}

// Folds p below 0.5, takes t = sqrt(ln(1/tail^2)) and subtracts a rational function of t. Example
// p = 0.05: t is about 2.448, the ratio is about 0.802, and the result is about 1.645.
double NormalQuantile(double p) {
    ExtendedPrecisionScope precision;
    if (p == 0.5) return 0;
    const Ext tail = p < 0.5 ? Ext(p) : 1 - Ext(p);
    const double t = StoreDouble(Sqrt(Ln(1 / (tail * tail))));
    const Ext tt = t;
    const double num = StoreDouble((0.010328 * tt + 0.802853) * tt + 2.515517);
    const double den = StoreDouble(((0.001308 * tt + 0.189269) * tt + 1.432788) * tt + 1);
    const double r = StoreDouble(tt - Ext(num) / den);
    return p < 0.5 ? r : -r;
}

double NormalTwoTailed(double x) {
    ExtendedPrecisionScope precision;
    return StoreDouble(2 * (1 - Ext(NormalLowerTail(x < 0 ? -x : x))));
}

double TTwoTailed(double t, double nu) {
    ExtendedPrecisionScope precision;
    if (t == 0 || nu <= 0) return 1;
    const Ext v = nu;
    // The two-tailed t probability is I_x(nu/2, 1/2) at x = nu/(nu + t^2), so nu = 1 and t = 1
    // give x = 0.5.
    return BETAI(StoreDouble(v / 2), 0.5, StoreDouble(v / (v + Ext(t) * t)));
}

double BETAI(double a, double b, double x) {
    ExtendedPrecisionScope precision;
    if (x < 0 || x > 1) Diagnose("pause in routine BETAI");
    double bt = 0;
    // At x = 0 or 1 the logarithms are undefined. bt = 0 lets the branches below yield 0 at x = 0
    // and 1 at x = 1.
    if (x != 0 && x != 1) {
        bt = StoreDouble(Exp(Ext(LogGamma(StoreDouble(Ext(a) + b))) - LogGamma(a) - LogGamma(b) +
                             Ext(a) * Ln(x) + Ext(b) * Ln(1 - Ext(x))));
    }
    // Uses I_x(a, b) = 1 - I_(1-x)(b, a) to evaluate the fraction on the side of (a+1)/(a+b+2)
    // where it converges quickly.
    if (Ext(x) < (Ext(a) + 1) / (Ext(a) + b + 2)) {
        return StoreDouble(Ext(bt) * BETACF(a, b, x) / a);
    }
    return StoreDouble(1 - Ext(bt) * BETACF(b, a, StoreDouble(1 - Ext(x))) / b);
}

double BETACF(double a, double b, double x) {
    ExtendedPrecisionScope precision;
    constexpr int kMaxIterations = 100;
    constexpr double kEpsilon = 3.0e-7;
    double am = 1, bm = 1, az = 1;
    const double qab = StoreDouble(Ext(a) + b);
    const double qap = StoreDouble(Ext(a) + 1);
    const double qam = StoreDouble(Ext(a) - 1);
    double bz = StoreDouble(1 - Ext(qab) * x / qap);
    // Each round applies an even step and an odd step, then divides by bpp to keep the values in
    // range, which is why bz resets to 1. The loop ends on a relative change below 3e-7.
    for (int m = 1; m <= kMaxIterations; ++m) {
        const double em = m;
        const double tem = StoreDouble(Ext(em) + em);
        double d = StoreDouble(Ext(em) * (Ext(b) - em) * x / ((Ext(qam) + tem) * (Ext(a) + tem)));
        const double ap = StoreDouble(Ext(az) + Ext(d) * am);
        const double bp = StoreDouble(Ext(bz) + Ext(d) * bm);
        d = StoreDouble(-(Ext(a) + em) * (Ext(qab) + em) * x / ((Ext(a) + tem) * (Ext(qap) + tem)));
        const double app = StoreDouble(Ext(ap) + Ext(d) * az);
        const double bpp = StoreDouble(Ext(bp) + Ext(d) * bz);
        const double aold = az;
        am = StoreDouble(Ext(ap) / bpp);
        bm = StoreDouble(Ext(bp) / bpp);
        az = StoreDouble(Ext(app) / bpp);
        bz = 1;
        if (Abs(Ext(az) - aold) < kEpsilon * Abs(az)) return az;
    }
    // Reached after 100 rounds without convergence, and the last az is still returned.
    Diagnose("pause in BETACF");
    Diagnose("a or b too big, or itmax too small");
    return az;
}

double LogGamma(double x) {
    ExtendedPrecisionScope precision;
    static constexpr double kCoefficients[] = {76.18009173,  -86.50532033,  24.01409822,
                                               -1.231739516, 0.00120858003, -0.00000536382};
    // y runs from x to x + 5 over the six coefficients, and tmp becomes (x - 0.5) ln(x + 4.5) - (x
    // + 4.5).
    double y = StoreDouble(Ext(x) - 1);
    double tmp = StoreDouble(Ext(y) + 5.5);
    tmp = StoreDouble((Ext(y) + 0.5) * Ln(tmp) - tmp);
    double ser = 1;
    for (double c : kCoefficients) {
        y = StoreDouble(Ext(y) + 1);
        ser = StoreDouble(Ext(ser) + Ext(c) / y);
    }
    return StoreDouble(Ext(tmp) + Ln(kSqrtTwoPi * ser));
}

double TQuantile(double p, double nu) {
    ExtendedPrecisionScope precision;
    if (p >= 1) return 0;
    // p is halved because NormalQuantile is one-tailed, and only the magnitude of z is used.
    const double zq = NormalQuantile(StoreDouble(Ext(p) / 2));
    const double z = zq < 0 ? -zq : zq;
    const Ext zz = z;
    const double s = StoreDouble(zz * z);
    const Ext ss = s;
    const double g1 = StoreDouble((ss + 1) * zz / 4);
    const double g2 = StoreDouble(((5 * ss + 16) * ss + 3) * zz / 96);
    const double g3 = StoreDouble((((3 * ss + 19) * ss + 17) * ss - 5) * zz / 384);
    const double g4 =
        StoreDouble(((((79 * ss + 77) * ss + 1482) * ss - 1920) * ss - 945) * zz / 92160);
    const Ext v = nu;
    const double t0 = StoreDouble(zz + Ext(g1) / v + Ext(g2) / (v * v) + Ext(g3) / (v * v * v) +
                                  Ext(g4) / (v * v * v * v));
    // nu = 0 divides by zero (the flag tells the caller); the search below would never end
    // on an infinite or undefined start.
    if (!std::isfinite(t0)) return t0;
    // A halving search starting with step 5 t0 moves t up while its two-tailed probability is
    // still at least p, and down otherwise, never below 0. Example t0 = 2: h goes 10, 5 and so on,
    // and the loop stops after 17 evaluations.
    double t = t0;
    double h = StoreDouble(5 * Ext(t0));
    do {
        if (TTwoTailed(t, nu) >= p) {
            t = StoreDouble(Ext(t) + h);
        } else {
            t = StoreDouble(Ext(t) - h);
            if (t < 0) t = 0;
        }
        h = StoreDouble(Ext(h) / 2);
    } while (!(h < 0.0001));
    return t;
}
