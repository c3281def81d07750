// Following one code area instruction by instruction, and the instruction-level stop rules.
#include "crashreport/diagnostics/x86/CodeAnalyserFollower.h"

#include <algorithm>

namespace X86 {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

bool IsReturn(uint16_t op) {
    return op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF;
}

// jmp rel32, jmp far, jmp rel8, jmp r/m (0xFF /4, /5).
bool IsUnconditionalJump(const TInstruction& in) {
    const uint16_t op = in.info.opcode;
    const bool opcode =
        op == 0xE9 || op == 0xEA || op == 0xEB || (op == 0xFF && (in.reg == 4 || in.reg == 5));
    return opcode && in.info.isJump; // a jump to the next instruction is no jump
}

} // namespace

void TFunctionFollower::Fail(uint32_t errorAddress) {
    failed_ = true;
    info_.valid = false;
    info_.errorAddress = errorAddress;
    info_.errorCode = InvalidCodeError;
    info_.errorMessage = "Invalid code!";
}

bool TFunctionFollower::HandleInstruction(const TInstruction& in, const TRegisterState& state,
                                          TAreaPatterns& patterns) {
    ExceptionFramePattern(in, state, patterns);
    if (JumpTablePattern(in, state, patterns)) return false;
    if (in.info.opcode == 0xB8 && !(in.prefixes & PrefixOperandSize))
        patterns.lastMovEax = static_cast<uint32_t>(in.immediate);
    HandleBranch(in, state, patterns);
    if (IsReturn(in.info.opcode) || IsUnconditionalJump(in)) return false;
    return !(in.info.isCall && special_.halt0 != 0 && in.info.target == special_.halt0);
}

bool TFunctionFollower::FollowArea(size_t index) {
    uint32_t at = info_.areas[index].start;
    TRegisterState state = info_.areas[index].registers;
    TAreaPatterns patterns;
    // A mov eax, imm32 ends the area it is in when registers are tracked (the state
    // changed); the value it loaded starts the next area.
    patterns.lastMovEax = state.values[0];
    for (bool first = true;; first = false) {
        if (++decoded_ > MaxInstructions) {
            Fail(at);
            return false;
        }
        const uint64_t next = NextAreaStart(static_cast<uint64_t>(at) + (first ? 1 : 0));
        if (!first && next == at) { // fell through into a known area
            AddArea(at, 0, state);
            return true;
        }
        TInstruction in;
        const bool valid = DecodeInstructionParts(source_.memory, at, &state, track_, in);
        TCodeArea& area = info_.areas[index];
        if (!valid || in.info.end > next) { // invalid, or ran past the next area's start
            area.end = std::max<uint32_t>(in.info.end, at + 1) - 1;
            Fail(in.info.end);
            return false;
        }
        // Provisional end: a branch back into this area cuts it like a followed one.
        area.end = in.info.end - 1;
        const bool goOn = HandleInstruction(in, state, patterns);
        if (info_.areas[index].end != in.info.end - 1) {
            const size_t rest = FollowedAreaContaining(in.info.end - 1);
            if (rest == npos) return true;
            index = rest;
        }
        if (!goOn) return true;
        if (track_ && !state.SameValues(info_.areas[index].registers)) {
            AddArea(in.info.end, 0, state); // the register state changed: a new area begins
            return true;
        }
        at = in.info.end;
    }
}

} // namespace X86
