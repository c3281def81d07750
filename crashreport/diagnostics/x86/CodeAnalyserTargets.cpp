// What a call or jump contributes to the function: a code area, a far call (with import
// stubs followed to their final target), an unresolved branch, or the areas that the run-time
// exception helpers imply.
#include "crashreport/diagnostics/x86/CodeAnalyserFollower.h"

#include <algorithm>

namespace X86 {
namespace {

// First bytes of a stub that passes a call on: a jump (rel32, rel8, through a pointer).
// 0x02 and 0x03 are kept from the original rule set; they never decode to a branch.
bool MayBeStub(uint8_t b) {
    return b == 0x02 || b == 0x03 || b == 0xE9 || b == 0xEB || b == 0xFF;
}

} // namespace

bool TFunctionFollower::Read32(uint32_t address, uint32_t& value) const {
    uint8_t raw[4];
    if (!source_.memory.Read(address, raw, 4)) return false;
    value = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
    return true;
}

void TFunctionFollower::AddUnresolved(const TCodeInfo& info) {
    for (const TUnresolvedBranch& u : info_.unresolved)
        if (u.start == info.start) return;
    info_.unresolved.push_back({info.isCall, info.start, info.end});
}

void TFunctionFollower::RemoveUnresolved(uint32_t start) {
    auto& list = info_.unresolved;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [start](const TUnresolvedBranch& u) { return u.start == start; }),
               list.end());
}

void TFunctionFollower::AddFarCall(const TCodeInfo& info) {
    for (const TFarCall& call : info_.farCalls)
        if (call.end == info.end) return;
    uint32_t target = info.target;
    uint8_t first;
    if (source_.memory.Read(target, &first, 1) && MayBeStub(first)) {
        const TCodeInfo stub = DecodeInstruction(source_.memory, target, nullptr, false);
        if (stub.valid && (stub.isCall || stub.isJump) && stub.target != 0 &&
            source_.hooks.ExportNameAt(target).empty())
            target = stub.target;
    }
    info_.farCalls.push_back({info.isCall, info.start, info.end, target, info.relativeTarget,
                              info.operandLocation, info.pointerLocation});
    if (info.pointerLocation != 0) info_.sizeEstimate += 4;
}

void TFunctionFollower::HandleBranch(const TInstruction& in, const TRegisterState& state,
                                     const TAreaPatterns& patterns) {
    const TCodeInfo& info = in.info;
    if (!info.isCall && !info.isJump) return;
    if (info.target == 0) {
        AddUnresolved(info);
        return;
    }
    const uint32_t target = info.target;
    const bool special = special_.IsSpecial(target);
    const TRegisterState unknown;
    if (target == special_.handleAnyException) AddArea(info.end, info.start, unknown);
    if (target == special_.handleFinally) {
        AddArea(info.end, info.start, unknown);
        FinallyJumpBack(info);
    }
    if (target == special_.handleOnException) HandlerTable(info);
    if (target == special_.cppHandler) CppHandlers(patterns.lastMovEax, info.start);
    if (info.operandSize == 4 && (info.isCall || !module_.Contains(target) || special))
        AddFarCall(info);
    else if (!info.isCall)
        AddArea(target, info.start, state);
    RemoveUnresolved(info.start);
}

// jmp @HandleOnException: a 32-bit count, then count pairs (class, handler address).
void TFunctionFollower::HandlerTable(const TCodeInfo& info) {
    constexpr uint32_t MaxHandlers = 1024;
    uint32_t count = 0;
    if (!Read32(info.end, count) || count == 0 || count > MaxHandlers) return;
    AddBlock(info.end, count * 8 + 4, false);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t handler = 0;
        if (Read32(info.end + 4 + i * 8 + 4, handler) && handler != 0)
            AddArea(handler, info.start, TRegisterState{});
    }
}

// After jmp @HandleFinally a jump back into the function leads to code that a push imm32
// just before its target names: the code after the finally block.
void TFunctionFollower::FinallyJumpBack(const TCodeInfo& info) {
    const TCodeInfo back = DecodeInstruction(source_.memory, info.end, nullptr, false);
    if (!back.valid || !back.isJump || back.target == 0) return;
    if (back.target < info_.entry || back.target >= info.start || back.target - info_.entry < 5)
        return;
    uint8_t push[5];
    if (!source_.memory.Read(back.target - 5, push, 5) || push[0] != 0x68) return;
    const uint32_t pushed =
        push[1] | push[2] << 8 | push[3] << 16 | static_cast<uint32_t>(push[4]) << 24;
    if (pushed > info_.entry) AddArea(pushed, back.target - 5, TRegisterState{});
}

// The C++ run-time's handler takes a descriptor in eax: kind at +10 (16 bits); kind 0 has
// one handler at +12, kinds 1 and 2 one at +16, kind 3 a zero-ended list of 20-byte
// entries whose first one starts 8 bytes after the address held at +12.
void TFunctionFollower::CppHandlers(uint32_t descriptor, uint32_t from) {
    constexpr int MaxEntries = 1024;
    uint8_t kindBytes[2];
    if (descriptor == 0 || !source_.memory.Read(descriptor + 10, kindBytes, 2)) return;
    const int kind = kindBytes[0] | kindBytes[1] << 8;
    uint32_t handler = 0;
    if (kind == 0 || kind == 1 || kind == 2) {
        if (Read32(descriptor + (kind == 0 ? 12 : 16), handler) && handler != 0)
            AddArea(handler, from, TRegisterState{});
        return;
    }
    uint32_t list = 0;
    if (kind != 3 || !Read32(descriptor + 12, list)) return;
    for (int i = 0; i < MaxEntries; ++i) {
        if (!Read32(list + 8 + i * 20, handler) || handler == 0) return;
        AddArea(handler, from, TRegisterState{});
    }
}

} // namespace X86
