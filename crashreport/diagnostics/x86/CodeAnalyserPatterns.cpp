// Code patterns that reveal code no branch names: case jump tables placed right after an
// indirect jump, and exception handlers installed through an fs:[0] frame.
#include "crashreport/diagnostics/x86/CodeAnalyserFollower.h"

namespace X86 {
namespace {

bool IsAboveJump(uint16_t op) {
    return op == 0x77 || op == 0x7F || op == 0x0F87 || op == 0x0F8F;
}
bool IsAboveOrEqualJump(uint16_t op) {
    return op == 0x73 || op == 0x7D || op == 0x0F83 || op == 0x0F8D;
}

// fs:[reg] with a register of unknown value (0 in the state), or fs:[0].
bool IsExceptionListOperand(const TInstruction& in, const TRegisterState& state) {
    constexpr int Fs = 4;
    if (in.segment != Fs || !in.memory || in.mem.address16 || in.mem.displacement != 0)
        return false;
    const TMemoryOperand& mem = in.mem;
    if (mem.IsBareDisplacement()) return true;
    return mem.index == NoRegister && state.values[mem.base] == 0;
}

} // namespace

// cmp reg, imm8; ja/jae default; jmp [reg*4 + table] with the table right after the jump.
bool TFunctionFollower::JumpTablePattern(const TInstruction& in, const TRegisterState& state,
                                         TAreaPatterns& patterns) {
    const uint16_t op = in.info.opcode;
    if (op == 0x83 && in.info.modRm >= 0xF8) {
        patterns.compareRegister = in.rm;
        patterns.compareBound = in.immediate;
        patterns.tableEntries = 0;
        return false;
    }
    if (patterns.compareRegister != NoRegister && patterns.compareBound >= 0) {
        if (IsAboveJump(op)) patterns.tableEntries = patterns.compareBound + 1;
        if (IsAboveOrEqualJump(op)) patterns.tableEntries = patterns.compareBound;
    }
    const TMemoryOperand& mem = in.mem;
    if (patterns.tableEntries <= 0 || op != 0xFF || in.reg != 4 || !in.memory || mem.address16 ||
        mem.base != NoRegister || mem.index != patterns.compareRegister || mem.scale != 4 ||
        static_cast<uint32_t>(mem.displacement) != in.info.end)
        return false;
    const uint32_t table = in.info.end;
    const uint32_t entries = static_cast<uint32_t>(patterns.tableEntries);
    AddBlock(table, entries * 4, true);
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t target = 0;
        if (Read32(table + i * 4, target) && target != 0) AddArea(target, in.info.start, state);
    }
    RemoveUnresolved(in.info.start);
    return true;
}

// push offset handler; push dword ptr fs:[reg]: the handler is code of this function.
void TFunctionFollower::ExceptionFramePattern(const TInstruction& in, const TRegisterState& state,
                                              TAreaPatterns& patterns) {
    const uint32_t pending = patterns.pushedHandler;
    patterns.pushedHandler = 0;
    if (pending != 0 && in.info.opcode == 0xFF && in.reg == 6 && IsExceptionListOperand(in, state))
        AddArea(pending, patterns.pushStart, TRegisterState{});
    uint8_t following;
    if (in.info.opcode == 0x68 && in.info.end - in.info.start == 5 &&
        source_.memory.Read(in.info.end, &following, 1) && following == 0x64) {
        patterns.pushedHandler = static_cast<uint32_t>(in.immediate);
        patterns.pushStart = in.info.start;
    }
}

} // namespace X86
