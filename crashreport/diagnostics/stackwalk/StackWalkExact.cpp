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
        if (caller.eip <= 7 || !FollowsCallInstruction(code, caller.eip)) {
            if (row.fdeStart != 0 && row.fdeStart == env_.UserCallbackDispatcher())
                NoteUserCallback(slot, coveredFrom);
            return step > 0;
        }
        if (coveredFrom < slot) Cover(coveredFrom, slot);
        if (ExactSlot(slot)) return true; // joined a chain unwound before: the rest is known
        exactSlots_.insert(std::upper_bound(exactSlots_.begin(), exactSlots_.end(), slot), slot);
        regs = caller;
        returnAddress = true;
        coveredFrom = slot + 4;
    }
    return true;
}

// A user-mode callback (a window procedure that a system call such as DispatchMessageA calls
// back) runs on the same stack, below the stack pointer of the system call. The kernel, or
// under Wine its system-call layer, builds the callback's frame there: a return-address slot
// that leads nowhere (fakeReturnSlot), the callback number, a pointer to the callback's
// argument block and its length, then the block itself; above it lies the stack of the system
// call, whose top word is a return address into the code that made it. The walk goes on from
// there (UnwindExactly); the slots in between hold the callback's bookkeeping, no frame.
// Where the system call's stack pointer lies (only return addresses are accepted there):
// - Windows: right above the block, its length rounded up to 4 bytes (the kernel copies the
//   block just below the stack pointer);
// - Wine: the block starts at (stack pointer - length) rounded down to 16 bytes, and the word
//   below the stack pointer holds the flags (its system-call dispatcher pushes them over the
//   stub's return slot, so the first return address is that of the stub's caller).
void TStackWalker::NoteUserCallback(uint32_t fakeReturnSlot, uint32_t frameLow) {
    constexpr uint32_t HeaderBytes = 16; // fake return, number, block pointer, length
    // EFLAGS: bit 1 reads as 1, bits 22-31 as 0 (Intel SDM vol. 1, 3.4.3).
    constexpr uint32_t FlagsAlwaysSet = 0x2;
    constexpr uint32_t FlagsNeverSet = 0xFFC00000;
    uint32_t block = 0, length = 0;
    if (!ReadU32(stack_, fakeReturnSlot + 8, block) || !ReadU32(stack_, fakeReturnSlot + 12, length))
        return;
    const uint64_t header = uint64_t{fakeReturnSlot} + HeaderBytes;
    if (block < header || block - header > 64 || uint64_t{block} + length > in_.stackTop) return;
    X86::IMemoryReader& code = env_.Code().memory;
    auto isReturn = [&](uint64_t slot) {
        uint32_t value = 0;
        return slot + 4 <= in_.stackTop && ReadU32(stack_, static_cast<uint32_t>(slot), value) &&
               value > 7 && FollowsCallInstruction(code, value);
    };
    const uint64_t blockEnd = (uint64_t{block} + length + 3) & ~uint64_t{3};
    uint64_t resume = 0;
    for (uint64_t slot = blockEnd + 4; slot < uint64_t{block} + length + 16 + 4 && !resume;
         slot += 4) {
        uint32_t flags = 0;
        if (((slot - length) & ~uint64_t{15}) == block &&
            ReadU32(stack_, static_cast<uint32_t>(slot - 4), flags) && (flags & FlagsAlwaysSet) &&
            !(flags & FlagsNeverSet) && isReturn(slot))
            resume = slot;
    }
    if (!resume && isReturn(blockEnd)) resume = blockEnd;
    if (!resume || ExactSlot(static_cast<uint32_t>(resume))) return;
    Cover(frameLow, static_cast<uint32_t>(resume));
    callbackResumes_.push_back(static_cast<uint32_t>(resume));
}

// The frame pointer at a system call whose return slot is given (eip: the return address in
// it): the nearest slot above it that starts a frame-pointer frame (a saved frame pointer
// followed by a return address). When the routine of eip finds its frame from the frame
// pointer, the frame must lead to that return address by the routine's rules (a routine that
// realigns its stack keeps a copy of its return address beside the saved frame pointer, the
// real one at its frame address), and the saved value may be anything (a caller without a
// frame pointer uses ebp freely); otherwise the saved value must be a frame above it. A
// leftover frame of an earlier call inside the routine's locals fails the first test.
// 0 when none lies within 4 KB.
uint32_t TStackWalker::FramePointerAbove(uint32_t slot, uint32_t eip) {
    X86::IMemoryReader& code = env_.Code().memory;
    TCfiRow row;
    const bool fromFramePointer = CallFrameRow(eip - 1, row) && row.cfaKnown &&
                                  row.cfaRegister == CfiRegEbp;
    const uint64_t end = std::min<uint64_t>(uint64_t{slot} + 4096, in_.stackTop);
    for (uint64_t frame = uint64_t{slot} + 4; frame + 8 <= end; frame += 4) {
        uint32_t saved = 0, returnAddress = 0;
        if (!ReadU32(stack_, static_cast<uint32_t>(frame), saved) ||
            !ReadU32(stack_, static_cast<uint32_t>(frame + 4), returnAddress) ||
            returnAddress <= 7 || !FollowsCallInstruction(code, returnAddress))
            continue;
        // The caller's frame pointer is only a frame's address when the caller keeps one.
        if (!fromFramePointer && (saved <= frame || uint64_t{saved} + 8 > in_.stackTop)) continue;
        if (fromFramePointer) {
            TUnwindRegs caller;
            uint32_t returnSlot = 0;
            const TUnwindRegs regs{eip, slot + 4, static_cast<uint32_t>(frame), true};
            if (!UnwindStep(stack_, row, regs, caller, returnSlot) || returnSlot < slot + 4 ||
                caller.eip != returnAddress)
                continue;
        }
        return static_cast<uint32_t>(frame);
    }
    return 0;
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
    callbackResumes_.clear();
    // Unwinding from above a user-mode callback: from the system call's return slot, with the
    // frame pointer of the frame above it (the callback's own frame pointer says nothing of it).
    auto crossCallbacks = [this] {
        while (!callbackResumes_.empty() && !Aborted()) {
            const uint32_t slot = callbackResumes_.back();
            callbackResumes_.pop_back();
            uint32_t eip = 0;
            if (ExactSlot(slot) || !ReadU32(stack_, slot, eip)) continue;
            exactSlots_.insert(std::upper_bound(exactSlots_.begin(), exactSlots_.end(), slot),
                               slot);
            const uint32_t ebp = FramePointerAbove(slot, eip);
            UnwindFrom(TUnwindRegs{eip, slot + 4, ebp, ebp != 0}, true, slot + 4);
        }
    };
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
                callbackResumes_.clear();
                break;
            }
        }
    }
    crossCallbacks();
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
        crossCallbacks();
    }
}

} // namespace qv::diag
