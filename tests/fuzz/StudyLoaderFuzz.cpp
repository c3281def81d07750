// Fuzz target of the study file loader and of the analysis of whatever it accepts: no input
// may crash, hang or take memory beyond its own size. Arithmetic traps and refusals are
// ordinary outcomes (exceptions the windows and the command-line tool handle).
#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/StudyData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LoadOutcome outcome = ParseStudyText(text, "fuzz.txt");
    if (outcome.Ok()) {
        const StudyData& set = outcome.Data;
        const size_t n = static_cast<size_t>(set.StudyCount);
        if (set.Effects.size() != n || set.Variances.size() != n || set.Weights.size() != n) {
            std::abort();
        }
        for (size_t i = 0; i < n; ++i) {
            if (!(set.Variances[i] > 0) || set.Weights[i] <= 0) std::abort();
        }
    } else if (outcome.Message.empty()) {
        std::abort();
    }
    // The analysis of small accepted sets: the fail-safe iterations must end (bounded count).
    if (outcome.Ok() && outcome.Data.StudyCount <= 64) {
        std::vector<std::string> lines;
        try {
            AppendAnalysisReport(outcome.Data, true, '.', lines);
        } catch (const EMathError&) {
        } catch (const EAnalysisRefused&) {
        }
    }
    return 0;
}
