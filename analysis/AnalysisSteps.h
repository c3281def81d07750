// Shared pieces of the fixed- and random-effects steps: the constants of the analysis, trap
// checks and the report line texts that both blocks use.
#pragma once

#include "analysis/ExtendedMath.h"
#include "analysis/MetaAnalysis.h"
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

// Runs a pass over the studies, `pass(checkEach)`, first without checking the flags after
// every study. When the pass raised a trap flag it is run again checking after each study, so
// that the first study's trap is thrown, as a trapping operation would have ended the loop
// there. Checking after every study on the first run would slow the hot loops; traps are rare.
template <class Pass> auto CheckedPass(const Pass& pass) {
    auto result = pass(false);
    if (ExtendedMath::PendingTraps() != 0) {
        ExtendedMath::ClearTraps();
        result = pass(true);
    }
    return result;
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
// " does not settle  [<count> iterations]": the line of an iteration that SettleWatch ended.
std::string NotSettledText(int iterations);

// Ends a fail-safe iteration that cannot settle. Each iteration is a function of one value
// (the added weight or number), so when a new value repeats one of the recent ones the values
// cycle for ever (non-significant data sets can alternate between two values); beyond that,
// kMaxFailSafeIterations bounds the work.
class SettleWatch {
public:
    // Call with the value an iteration starts from.
    void Remember(double value) {
        recent_[next_] = value;
        next_ = (next_ + 1) % kMemory;
        if (size_ < kMemory) ++size_;
    }
    // True when the iteration that produced `value` as its `iterations`-th result should end.
    bool GivesUp(double value, int iterations) const {
        if (iterations >= kMaxFailSafeIterations) return true;
        for (int i = 0; i < size_; ++i) {
            if (recent_[i] == value) return true;
        }
        return false;
    }

private:
    static constexpr int kMemory = 16;
    double recent_[kMemory] = {};
    int size_ = 0, next_ = 0;
};

} // namespace AnalysisSteps
