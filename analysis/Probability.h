// Normal and Student-t probabilities and critical values by classic closed-form
// approximations (Abramowitz and Stegun 26.2.17, 26.2.23, 26.7.5; the incomplete beta function
// by continued fraction as in Press et al., Numerical Recipes, 6.4).
//
// Every argument and result is a double. Expressions are evaluated in x87 extended precision
// (64-bit mantissa, round to nearest) and every named intermediate is rounded to a double, so
// results are bit-identical on x86-64 Linux and i686 Windows. The functions keep no state and
// allocate nothing. They do not check the floating-point status: a caller that must detect
// traps (the analysis) inspects the status flags after calling them.
#pragma once

#include <functional>
#include <string>

// Phi(x), the standard normal lower-tail probability (A&S 26.2.17).
double NormalLowerTail(double x);
// z with upper-tail probability p, 0 < p < 1 (A&S 26.2.23): positive for p < 0.5.
double NormalQuantile(double p);
// 2 * (1 - Phi(|x|)).
double NormalTwoTailed(double x);
// P(|T_nu| > |t|) for real degrees of freedom nu; 1 when t = 0 or nu <= 0.
double TTwoTailed(double t, double nu);
// t >= 0 with TTwoTailed(t, nu) close to the two-tailed probability p; 0 when p >= 1.
double TQuantile(double p, double nu);
// Regularised incomplete beta function I_x(a, b).
double BETAI(double a, double b, double x);
// The continued fraction used by BETAI (at most 100 iterations).
double BETACF(double a, double b, double x);
// ln Gamma(x), x > 0 (six-term series).
double LogGamma(double x);

// Receives the diagnostic lines of BETAI ("pause in routine BETAI") and BETACF ("pause in
// BETACF", "a or b too big, or itmax too small"). The functions continue with the same
// results either way. Default: none (silent), as the windowed program has no console; the
// command-line tool writes them to standard error. Not thread-safe: set it once at start-up.
using ProbabilityDiagnostics = std::function<void(const std::string& line)>;
void SetProbabilityDiagnostics(ProbabilityDiagnostics sink);
