// AnalyseFunction: the loop over code areas, the retries of unresolved branches, the
// contiguous-code step for jumps whose targets stay unknown, and the result.
#include "crashreport/diagnostics/x86/CodeAnalyserFollower.h"

#include <algorithm>

namespace X86 {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);
constexpr uint32_t MaxContiguousGap = 1024;

} // namespace

TFunctionInfo AnalyseFunction(TCodeSource source, uint32_t entry, bool trackRegisters,
                              const TSpecialRoutines& special) {
    TFunctionInfo info;
    TFunctionFollower(source, trackRegisters, special, info).Run(entry);
    return info;
}

void TFunctionFollower::Run(uint32_t entry) {
    info_.entry = entry;
    if (!ModuleRangeOf(source_, entry, module_)) {
        info_.errorAddress = entry;
        info_.errorCode = InvalidParameterError;
        info_.errorMessage = source_.hooks.SystemErrorText(InvalidParameterError);
        return;
    }
    AddArea(entry, 0, TRegisterState{});
    for (;;) {
        const size_t next = FirstUnfollowed();
        if (next != npos) {
            if (!FollowArea(next)) return;
            continue;
        }
        if (RetryUnresolved()) continue;
        if (!ContiguousStep()) break;
    }
    Finish();
}

// Decodes unresolved branches again with the register state of their area.
bool TFunctionFollower::RetryUnresolved() {
    const std::vector<TUnresolvedBranch> pending = info_.unresolved;
    for (const TUnresolvedBranch& branch : pending) {
        const size_t area = FollowedAreaContaining(branch.start);
        if (area == npos) continue;
        TRegisterState state = info_.areas[area].registers;
        TInstruction in;
        if (DecodeInstructionParts(source_.memory, branch.start, &state, track_, in) &&
            in.info.target != 0)
            HandleBranch(in, state, TAreaPatterns{});
    }
    return FirstUnfollowed() != npos;
}

// With jumps of unknown target left, the code right after the contiguous code from the
// start is likely one of their targets (a switch through a table elsewhere): follow it, and
// drop it again when it is no code. Returns false when the analysis is complete.
bool TFunctionFollower::ContiguousStep() {
    const bool unresolvedJump = std::any_of(info_.unresolved.begin(), info_.unresolved.end(),
                                            [](const TUnresolvedBranch& u) { return !u.isCall; });
    if (!unresolvedJump) return false;
    uint64_t contiguousEnd = 0, highestEnd = 0;
    bool firstArea = true;
    for (size_t index : AreasInOrder()) {
        const TCodeArea& area = info_.areas[index];
        if (!firstArea && area.start > contiguousEnd + 1) break;
        contiguousEnd = std::max<uint64_t>(firstArea ? 0 : contiguousEnd, area.end);
        firstArea = false;
    }
    for (const TCodeArea& area : info_.areas)
        highestEnd = std::max<uint64_t>(highestEnd, area.end);
    if (contiguousEnd >= highestEnd || highestEnd - contiguousEnd >= MaxContiguousGap) return false;
    const std::vector<TCodeArea> areas = info_.areas;
    const std::vector<TFarCall> farCalls = info_.farCalls;
    const std::vector<TUnresolvedBranch> unresolved = info_.unresolved;
    const auto byStart = byStart_;
    const int32_t sizeEstimate = info_.sizeEstimate;
    const uint32_t start = static_cast<uint32_t>(contiguousEnd + 1);
    AddArea(start, 0, TRegisterState{});
    const size_t index = FindArea(start);
    if (index != npos && !info_.areas[index].Followed() && FollowArea(index)) return true;
    // No code there: forget the attempt and finish with what was found.
    info_.areas = areas;
    info_.farCalls = farCalls;
    info_.unresolved = unresolved;
    byStart_ = byStart;
    info_.sizeEstimate = sizeEstimate;
    unfollowedCursor_ = 0;
    failed_ = false;
    info_.errorAddress = info_.errorCode = 0;
    info_.errorMessage.clear();
    return false;
}

// The first 6 bytes can be copied elsewhere when they are contiguous code without branches
// that cannot be relocated (unknown targets, 8- or 16-bit displacements).
bool TFunctionFollower::EntryCopyable() const {
    uint64_t covered = info_.entry;
    for (size_t index : AreasInOrder()) {
        const TCodeArea& area = info_.areas[index];
        if (area.start <= covered && area.end >= covered && !area.IsBlock())
            covered = area.end + 1ull;
    }
    if (covered - info_.entry <= 5) return false;
    TRegisterState state;
    for (uint32_t at = info_.entry; at - info_.entry < 6;) {
        TInstruction in;
        if (!DecodeInstructionParts(source_.memory, at, &state, track_, in)) return false;
        if ((in.info.isCall || in.info.isJump) && (in.info.target == 0 || in.info.operandSize < 4))
            return false;
        at = in.info.end;
    }
    return true;
}

void TFunctionFollower::Finish() {
    uint64_t begin = 0xFFFFFFFFull, end = 0;
    for (const TCodeArea& area : info_.areas) {
        begin = std::min<uint64_t>(begin, area.start);
        end = std::max<uint64_t>(end, area.end);
    }
    info_.valid = true;
    info_.codeBegin = static_cast<uint32_t>(begin);
    info_.codeLength = static_cast<uint32_t>(end - begin + 1);
    info_.sizeEstimate += static_cast<int32_t>(info_.codeLength) + 4;
    info_.entryCopyable = EntryCopyable();
}

} // namespace X86
