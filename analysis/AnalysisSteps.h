// Shared pieces of the fixed- and random-effects steps: the constants of the analysis, trap
// checks and the report line texts that both blocks use.
#pragma once

#include "analysis/ExtendedMath.h"
#include "analysis/ReportText.h"

#include <string>

namespace AnalysisSteps {

using ExtendedMath::Ext;
using ExtendedMath::StoreDouble;

constexpr double kAlpha = 0.05;       // significance level
constexpr int kFixedStudies = 1;      // added null studies of the Dashwick t-N number
constexpr double kRelativeSize = 1.0; // size of an added study relative to the mean study

// Throws the trap raised since the flags were last cleared, naming `step`. With several flags
// raised in one step the first cause wins: a division by zero or an overflow yields the
// infinity that any later invalid operation comes from.
[[noreturn]] void ThrowTrap(unsigned flags, const char* step);

inline void CheckTraps(const char* step) {
    const unsigned flags = ExtendedMath::PendingTraps();
    if (flags != 0) ThrowTrap(flags, step);
}

// x rounded to the nearest integer, ties to even. Kept as a floating value: the comparison of
// two such values is what the rounding tests need, and it cannot overflow an integer type.
inline Ext Rounded(Ext x) {
    return ExtendedMath::RoundToEven(x);
}

// "  Dashwick t-N1 (0.050)" and "  Dashwick t-N+ (0.050)".
std::string DashwickTNLabel(char separator);
std::string DashwickTNPlusLabel(char separator);
// " = <value>  [<count> iterations]"
std::string ValueWithIterations(double value, int iterations, char separator);
// " did not settle within <cap> iterations"
std::string NotSettledText();

} // namespace AnalysisSteps
