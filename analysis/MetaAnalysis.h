// The "Analyze" command: fixed-effects analysis with its basic fail-safe numbers and, on
// request, the random-effects block, as report lines.
//
// Every function appends to `lines` (one element per paragraph of the report area, "" for an
// empty paragraph) as soon as a line is known, and never removes anything. An arithmetic trap
// (division by zero, invalid operation, overflow) throws EZeroDivide, EInvalidOp or EOverflow
// (all EMathError, see MathErrors.h) with the lines produced before it already appended.
// Numbers are printed like "%1.8f" / "%1.3f" with `decimalSeparator` in place of the point
// (a value that prints as zero has no sign). The functions run on the caller's thread, set the
// x87 unit to 64-bit precision for their duration and restore it; they keep no state.
//
// Lines of this implementation's own beyond the classic layout: a random-effects block of one
// study reads "s2pooled not defined for a single study"; a fail-safe iteration that cannot
// settle ends with "  Dashwick ... does not settle  [c iterations]".
#pragma once

#include "analysis/StudyData.h"

#include <stdexcept>
#include <string>
#include <vector>

// Thrown when the data set cannot be analysed at all (no studies, inconsistent arrays).
// Nothing is appended in that case. Callers should ask AnalysisRefusal first and show its text.
class EAnalysisRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Empty when the set can be analysed; otherwise the message to show instead of a report
// ("You cannot analyze a data set with no studies." for 0 studies).
std::string AnalysisRefusal(const StudyData& data);

// Values of the fixed-effects part that the random-effects block reuses.
struct FixedEffectsResult {
    double W = 0;  // sum of weights
    double S2 = 0; // sum of squared weights
    double M = 0;  // fixed-effects grand mean
};

// Appends the fixed-effects report: the data set's path, "<n> studies", the model, the tests
// against zero and the four basic fail-safe numbers, ending with an empty line.
// Throws EAnalysisRefused (nothing appended) when AnalysisRefusal is not empty.
FixedEffectsResult AppendFixedEffectsReport(const StudyData& data, char decimalSeparator,
                                            std::vector<std::string>& lines);

// Appends the random-effects block that follows the fixed-effects report of the same run.
void AppendRandomEffectsReport(const StudyData& data, const FixedEffectsResult& fixed,
                               char decimalSeparator, std::vector<std::string>& lines);

// The whole command: the fixed-effects report, then the random-effects block when
// randomEffects is set.
void AppendAnalysisReport(const StudyData& data, bool randomEffects, char decimalSeparator,
                          std::vector<std::string>& lines);

// Iteration cap of the three fail-safe iterations. An iteration that reaches it, or whose
// values start to repeat, ends with the line "  Dashwick ... does not settle  [c iterations]".
constexpr int kMaxFailSafeIterations = 10000;
