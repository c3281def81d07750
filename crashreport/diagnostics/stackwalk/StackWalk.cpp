// WalkThreadStack: the seven phases in order, each under its own guard, with the progress
// ranges 0-25 (collection), 25-650 (deep checks) and 650-1000 (chains).
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include "crashreport/ui/ProgressAlert.h"

namespace qv::diag {

const char* PhaseName(TWalkPhase phase) {
    switch (phase) {
    case TWalkPhase::Collect: return "CollectPossibleStackItems";
    case TWalkPhase::RemoveRecursiveStack: return "RemoveRecursiveStackAreas";
    case TWalkPhase::DeepChecks: return "InDeepChecks";
    case TWalkPhase::OptimalChains: return "RealizeOptimalLinkChains";
    case TWalkPhase::RemoveRecursive: return "RemoveRecursiveAreas";
    case TWalkPhase::FillOutput: return "FillFinalOutput";
    case TWalkPhase::Compose: return "ComposeResult";
    }
    return "";
}

// Only a change of position reaches the alert, so loops that compute the same position for many
// items call it once.
void TStackWalker::Progress(int position) {
    if (opt_.progress && position != lastProgress_) {
        lastProgress_ = position;
        opt_.progress->SetPosition(position);
    }
}

TStackWalkResult TStackWalker::Run() {
    tables_.StartTrace();
    // When the stack range cannot be taken, no phase runs and result_ is returned as it stands.
    if (!stack_.Take(env_.StackMemory(), in_.stackBottom, in_.stackTop)) return result_;
    struct TStep {
        TWalkPhase phase;
        void (*run)(TStackWalker&);
    };
    // Captureless lambdas convert to plain function pointers, so the table can be static
    // constexpr. Under dumbTrace the OptimalChains step still runs and does nothing, so the abort
    // check after it is kept.
    static constexpr TStep steps[] = {
        {TWalkPhase::Collect, [](TStackWalker& w) { w.CollectPossibleStackItems(); }},
        {TWalkPhase::RemoveRecursiveStack, [](TStackWalker& w) { w.RemoveRecursion(false); }},
        {TWalkPhase::DeepChecks, [](TStackWalker& w) { w.InDeepChecks(); }},
        {TWalkPhase::OptimalChains,
         [](TStackWalker& w) {
             if (!w.opt_.dumbTrace) w.RealizeOptimalLinkChains();
         }},
        {TWalkPhase::RemoveRecursive, [](TStackWalker& w) { w.RemoveRecursion(true); }},
        {TWalkPhase::FillOutput, [](TStackWalker& w) { w.FillFinalOutput(); }},
        {TWalkPhase::Compose, [](TStackWalker& w) { w.ComposeResult(); }},
    };
    for (const TStep& step : steps) {
        // Closes the collection range 0-25 before the second phase starts.
        if (step.phase == TWalkPhase::RemoveRecursiveStack) Progress(25);
        // Any exception from a phase, std::bad_alloc included, drops everything gathered so far
        // for the internal-error text of that phase.
        try {
            step.run(*this);
        } catch (...) {
            return InternalError(step.phase);
        }
        // Abort is polled once after each phase as well as inside them. Before FillOutput, text
        // and trace hold no final output, so they are cleared; from FillOutput on, what was filled
        // is kept along with the aborted flag.
        if (Aborted()) {
            result_.aborted = true;
            if (step.phase < TWalkPhase::FillOutput) {
                result_.text.clear();
                result_.trace.clear();
            }
            return result_;
        }
    }
    Progress(1000);
    return result_;
}

// ">> internal error in <phase>", and for an exception trace the original fault's line.
TStackWalkResult TStackWalker::InternalError(TWalkPhase phase) {
    // A fresh result, so no hashes, trace or aborted flag from the failed walk carry over.
    TStackWalkResult failed;
    failed.text = std::string(">> internal error in ") + PhaseName(phase);
    if (in_.isException) {
        failed.text += "\r\n>> original exception location: \r\n";
        // Formatting goes through the environment and may throw; if it does, the error text still
        // goes out, with question marks in place of the location.
        try {
            failed.text += FormatCodeAddress(env_, in_.faultAddress, opt_.showRelAddrs,
                                             opt_.showRelLines);
        } catch (...) {
            failed.text += "????????";
        }
    }
    return failed;
}

TStackWalkResult WalkThreadStack(IStackWalkEnvironment& environment, TStackWalkTables& tables,
                                 const TStackWalkInput& input, const TStackWalkOptions& options) {
    // Catches throws from the walker's constructor; Run handles those from the phases itself.
    try {
        TStackWalker walker(environment, tables, input, options);
        return walker.Run();
    } catch (...) { // out of memory before the first phase: nothing to show
        return TStackWalkResult{};
    }
}

} // namespace qv::diag
