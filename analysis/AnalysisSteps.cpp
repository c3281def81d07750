#include "analysis/AnalysisSteps.h"

#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"

namespace AnalysisSteps {

void ThrowTrap(unsigned flags, const char* step) {
    ExtendedMath::ClearTraps();
    const std::string where = std::string(" (") + step + ")";
    if (flags & ExtendedMath::kZeroDivide)
        throw EZeroDivide("Floating point division by zero" + where);
    if (flags & ExtendedMath::kOverflow) throw EOverflow("Floating point overflow" + where);
    throw EInvalidOp("Invalid floating point operation" + where);
}

// The labels start from a named text and are appended to: "text" + std::string inserts at the
// front, which GCC 12 at -O3 (mingw-w64) reports as an overlapping copy (-Wrestrict, a false
// positive: GCC bug 105329).
std::string DashwickTNLabel(char separator) {
    std::string label = "  Dashwick t-N";
    label += std::to_string(kFixedStudies) + " (" + F3(kAlpha, separator) + ")";
    return label;
}

std::string DashwickTNPlusLabel(char separator) {
    return "  Dashwick t-N+ (" + F3(kAlpha, separator) + ")";
}

std::string ValueWithIterations(double value, int iterations, char separator) {
    return " = " + F8(value, separator) + "  [" + std::to_string(iterations) + " iterations]";
}

std::string NotSettledText(int iterations) {
    return " does not settle  [" + std::to_string(iterations) + " iterations]";
}

} // namespace AnalysisSteps
