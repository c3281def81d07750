// Exact unwinding by call-frame information, the first step of the collection. Where a
// routine has call-frame information (.eh_frame: GCC's unwind tables, present for our code
// and for Wine's system DLLs), its frame size at every instruction is known, so the slot that
// holds its caller's return address is known exactly, and no other slot between it and the
// frame below can hold a live return address: whatever looks like one there is a leftover of
// an earlier call chain (a stale return address) or data. Such exact slots become confirmed
// items, like slots on the frame-pointer chain, and the slots between them are not offered;
// the heuristic phases (links, chains between confirmed items) then only decide the stretches
// where no call-frame information reaches: code without it, or the frames above a top that has
// none until a frame-pointer slot leads into code that has it.
//
// A walk starts exact unwinding at the top (the fault or current address with the stack
// pointer and frame pointer) and at every frame-pointer slot outside the frames already known
// whose return address has call-frame information: its frame pointer is the one saved below
// the slot. Its stack pointer would be the slot + 4, but a routine that realigns its stack
// (Wine's system routines do) pushes a copy of its return address below the alignment gap and
// builds its frame-pointer frame there, so the first step from such a slot is tried with the
// frame pointer alone (the realigning routine's rules find the CFA from it), and only when that
// fails with the slot taken as real. A step is only taken when the return address it reads
// follows a call instruction and lies inside the stack range.
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include <algorithm>

namespace qv::diag {

// The row in effect at pc, from the call-frame information of the module holding pc.
bool TStackWalker::CallFrameRow(uint32_t pc, TCfiRow& row) {
    X86::TMemoryRegion region;
    if (!env_.Code().hooks.QueryRegion(pc, region) || !region.committed ||
        region.allocationBase == 0)
        return false;
    const int32_t module = tables_.ModuleIndex(env_, region.allocationBase);
    const TWalkModule& mod = tables_.Module(module);
    if (mod.isImage && (pc < mod.codeStart || pc >= mod.codeEnd)) return false;
    const TEhFrameIndex* cfi = tables_.CallFrameInfo(env_, module);
    return cfi && cfi->RowAt(env_.Code().memory, pc, row);
}

bool TStackWalker::Covered(uint32_t slot) const {
    auto after = covered_.upper_bound(slot);
    if (after == covered_.begin()) return false;
    --after;
    return slot < after->second;
}

// Adds [low, high), merged with the ranges it touches, so that the ranges stay disjoint.
void TStackWalker::Cover(uint32_t low, uint32_t high) {
    auto at = covered_.upper_bound(low);
    if (at != covered_.begin() && std::prev(at)->second >= low) {
        --at;
        low = at->first;
        high = std::max(high, at->second);
    }
    while (at != covered_.end() && at->first <= high) {
        high = std::max(high, at->second);
        at = covered_.erase(at);
    }
    covered_[low] = high;
}

bool TStackWalker::ExactSlot(uint32_t slot) const {
    return std::binary_search(exactSlots_.begin(), exactSlots_.end(), slot);
}

// Unwinds from regs while the routines have call-frame information. returnAddress: regs.eip is
// a return address (the rules of the call before it apply). Slots in [coveredFrom, slot) of
// each step hold no frame. False when not even one step could be taken.
bool TStackWalker::UnwindFrom(TUnwindRegs regs, bool returnAddress, uint32_t coveredFrom) {
    X86::IMemoryReader& code = env_.Code().memory;
    const uint32_t maxSteps = (in_.stackTop - in_.stackBottom) / 4 + 1;
    for (uint32_t step = 0; step < maxSteps; ++step) {
        if (Aborted()) return step > 0;
        TCfiRow row;
        if (regs.eip == 0 || !CallFrameRow(returnAddress ? regs.eip - 1 : regs.eip, row))
            return step > 0;
        TUnwindRegs caller;
        uint32_t slot = 0;
        if (!UnwindStep(stack_, row, regs, caller, slot)) return step > 0;
        if (slot < in_.stackBottom || uint64_t{slot} + 4 > in_.stackTop ||
            caller.esp > in_.stackTop)
            return step > 0;
        if (caller.eip <= 7 || !FollowsCallInstruction(code, caller.eip)) return step > 0;
        if (coveredFrom < slot) Cover(coveredFrom, slot);
        if (ExactSlot(slot)) return true; // joined a chain unwound before: the rest is known
        exactSlots_.insert(std::upper_bound(exactSlots_.begin(), exactSlots_.end(), slot), slot);
        regs = caller;
        returnAddress = true;
        coveredFrom = slot + 4;
    }
    return true;
}

// The fault lies in no module's code: a call through a null or wild pointer, or a call into
// data. Nothing has run there (the first instruction faulted), so the caller's return address
// is the word at the stack pointer, pushed by the call (Intel SDM vol. 1, 6.4.1): that slot is
// the caller's exact slot, and the walk goes on from it with the caller's rules.
bool TStackWalker::FaultOutsideCode() {
    X86::TMemoryRegion region;
    if (!env_.Code().hooks.QueryRegion(in_.faultAddress, region) || !region.committed ||
        region.allocationBase == 0)
        return true;
    const TWalkModule& mod = tables_.Module(tables_.ModuleIndex(env_, region.allocationBase));
    return !mod.isImage || in_.faultAddress < mod.codeStart || in_.faultAddress >= mod.codeEnd;
}

void TStackWalker::UnwindFromCallIntoNowhere() {
    if (!in_.isException || in_.faultIsReturnAddress || !FaultOutsideCode()) return;
    uint32_t caller = 0;
    if (!ReadU32(stack_, in_.stackBottom, caller) || caller <= 7 ||
        !FollowsCallInstruction(env_.Code().memory, caller))
        return;
    exactSlots_.insert(std::upper_bound(exactSlots_.begin(), exactSlots_.end(), in_.stackBottom),
                       in_.stackBottom);
    UnwindFrom(TUnwindRegs{caller, in_.stackBottom + 4, in_.framePointer, true}, true,
               in_.stackBottom + 4);
}

void TStackWalker::UnwindExactly(const std::vector<uint32_t>& chain) {
    exactSlots_.clear();
    covered_.clear();
    TUnwindRegs top{in_.faultAddress, in_.stackBottom, in_.framePointer, true};
    if (!UnwindFrom(top, in_.faultIsReturnAddress, in_.stackBottom)) UnwindFromCallIntoNowhere();
    // The top's rules only hold with its own stack pointer. An exception walk whose range
    // starts lower (in the exception dispatching, which the scan recognises by the fault
    // address on the stack) keeps nothing of them.
    if (in_.isException && !exactSlots_.empty()) {
        for (uint32_t slot = in_.stackBottom; slot < exactSlots_.front(); slot += 4) {
            uint32_t value = 0;
            if (ReadU32(stack_, slot, value) && value == in_.faultAddress) {
                exactSlots_.clear();
                covered_.clear();
                break;
            }
        }
    }
    // Frame-pointer slots, nearest to the top first: each leads into the frame of the routine
    // its return address lies in.
    for (uint32_t slot : chain) {
        if (Aborted()) return;
        if (ExactSlot(slot) || Covered(slot) || slot < in_.stackBottom + 4) continue;
        uint32_t eip = 0, ebp = 0;
        if (!ReadU32(stack_, slot, eip) || !ReadU32(stack_, slot - 4, ebp)) continue;
        // First with the frame pointer alone (the slot may be a realigning routine's copy of
        // the return address); when the routine's frame is found from the stack pointer, the
        // slot is taken as the real one.
        if (!UnwindFrom(TUnwindRegs{eip, slot + 4, ebp, true, false}, true, slot + 4))
            UnwindFrom(TUnwindRegs{eip, slot + 4, ebp, true, true}, true, slot + 4);
    }
}

} // namespace qv::diag
