// Phase 1, "CollectPossibleStackItems": the return-address test, the frame-pointer chain, the
// scan of the stack and the location of each candidate's call instruction.
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <algorithm>
#include <cstring>

namespace qv::diag {

bool ReadU32(X86::IMemoryReader& memory, uint32_t address, uint32_t& value) {
    uint8_t raw[4];
    if (!memory.Read(address, raw, 4)) return false;
    value = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
    return true;
}

// call rel32 (E8), call r/m32 (FF /2) and call m16:32 (FF /3) with 0 to 5 bytes of ModR/M
// tail, call ptr16:32 (9A); Intel SDM vol. 2A, CALL. Other lengths (prefixed, SIB with
// disp32 = 7 bytes is covered by FF at -7) are not recognised.
bool FollowsCallInstruction(X86::IMemoryReader& memory, uint32_t address) {
    uint8_t before[8];
    if (address < 8 || !memory.Read(address - 8, before, 8)) return false;
    auto at = [&](int back) { return before[8 - back]; };
    if (at(5) == 0xE8) return true;
    for (int back : {2, 3, 4, 6, 7})
        if (at(back) == 0xFF && (at(back - 1) & 0x30) == 0x10) return true;
    return at(7) == 0x9A;
}

std::vector<uint32_t> FramePointerChain(X86::IMemoryReader& memory, uint32_t framePointer,
                                        uint32_t stackBottom, uint32_t stackTop) {
    std::vector<uint32_t> slots;
    slots.reserve(64);
    auto inside = [&](uint64_t slot) { return slot >= stackBottom && slot + 4 <= stackTop; };
    uint64_t frame = framePointer;
    if (!inside(frame + 4)) return slots;
    slots.push_back(static_cast<uint32_t>(frame + 4));
    for (;;) {
        uint32_t saved = 0;
        if (!ReadU32(memory, static_cast<uint32_t>(frame), saved) || saved <= frame ||
            !inside(uint64_t{saved} + 4))
            break;
        frame = saved;
        if (slots.size() == slots.capacity()) slots.reserve(slots.size() * 2);
        slots.push_back(static_cast<uint32_t>(frame + 4));
    }
    return slots;
}

bool TStackCopy::Take(X86::IMemoryReader& memory, uint32_t bottom, uint32_t top) {
    bytes_.clear();
    bottom_ = bottom;
    if (top <= bottom || top - bottom > MaxStackBytes) return false;
    constexpr uint32_t Page = 4096;
    // Pages at the bottom that cannot be read are left out: a thread whose stack overflowed
    // stops with its stack pointer in the page below the last one committed (the fault was
    // the first touch of it), while its frames lie above.
    uint8_t probe = 0;
    uint32_t start = bottom;
    while (start < top && !memory.Read(start, &probe, 1))
        start = std::min<uint64_t>(top, (uint64_t{start} / Page + 1) * Page);
    if (start >= top) return false;
    bottom_ = start;
    bytes_.resize(top - start);
    for (uint32_t at = start; at < top;) {
        const uint32_t pieceEnd = std::min<uint64_t>(top, (uint64_t{at} / Page + 1) * Page);
        if (!memory.Read(at, bytes_.data() + (at - start), pieceEnd - at)) {
            bytes_.clear();
            return false;
        }
        at = pieceEnd;
    }
    return true;
}

bool TStackCopy::Read(uint32_t address, void* destination, uint32_t count) {
    if (address < bottom_ || uint64_t{address} + count > uint64_t{bottom_} + bytes_.size())
        return false;
    std::memcpy(destination, bytes_.data() + (address - bottom_), count);
    return true;
}

// The routine in which the call before address (or, for the top item, the instruction at the
// fault address) lies, with that call. False when it cannot be located.
bool TStackWalker::LocateCall(uint32_t address, bool top, int32_t module, TWalkLink& link) {
    const uint32_t lookup = top ? in_.faultAddress : address - 1;
    const TWalkModule* mod = module >= 0 ? &tables_.Module(module) : nullptr;
    if (mod && mod->debugInfo) {
        const TMfPublic pub = FindPublicAt(*mod->debugInfo, lookup);
        if (!pub.inUse) return false;
        const int32_t routine = tables_.RoutineIndex(env_, pub.address, module, pub.name);
        if (routine < 0) return false;
        tables_.Approve(routine);
        if (top) return TopInRoutine(routine, in_.faultAddress) && (link.routine = routine, true);
        if (FindCallIn(routine, address, top, link)) return true;
        // Calls to code inside the routine: local sub-routines of the same public.
        const std::vector<X86::TFarCall> calls = tables_.Routine(routine).info.farCalls;
        const std::string name = tables_.Routine(routine).name + ".@label";
        for (const X86::TFarCall& call : calls) {
            if (!call.isCall || call.target == 0 || call.target == pub.address) continue;
            const bool inside = AreasContain(tables_.Routine(routine).info, call.target) ||
                                FindPublicAt(*mod->debugInfo, call.target).address == pub.address;
            if (!inside) continue;
            const int32_t sub = tables_.RoutineIndex(env_, call.target, module, name);
            tables_.Approve(sub);
            if (FindCallIn(sub, address, top, link)) return true;
        }
        return false;
    }
    if (!mod || mod->isMainProgram) return false;
    uint32_t start = 0;
    std::string name;
    if (!NearestExportBelow(env_.Code().memory, *mod, lookup, start, name)) return false;
    const int32_t routine = tables_.RoutineIndex(env_, start, module, name);
    if (routine < 0) return false;
    tables_.Approve(routine);
    if (!AreasContain(tables_.Routine(routine).info, lookup)) return false;
    if (top) return TopInRoutine(routine, in_.faultAddress) && (link.routine = routine, true);
    return FindCallIn(routine, address, top, link);
}

bool TStackWalker::FindCallIn(int32_t routine, uint32_t address, bool, TWalkLink& link) {
    if (routine < 0 || !CallEndingAt(tables_.Routine(routine).info, address, link)) return false;
    link.routine = routine;
    return true;
}

// The fault address starts an instruction of the routine (its entry when it has no areas).
bool TStackWalker::TopInRoutine(int32_t routine, uint32_t fault) {
    const X86::TFunctionInfo& info = tables_.Routine(routine).info;
    if (info.areas.empty()) return fault == info.entry;
    for (const X86::TCodeArea& area : info.areas) {
        if (area.IsBlock() || !area.Followed() || fault < area.start || fault > area.end) continue;
        for (uint32_t at = area.start; at <= fault;) {
            if (at == fault) return true;
            const X86::TCodeInfo ci =
                X86::DecodeInstruction(env_.Code().memory, at, nullptr, false);
            if (!ci.valid || ci.end <= at) return false;
            at = ci.end;
        }
    }
    return false;
}

bool TStackWalker::OfferCandidate(uint32_t value, bool top, bool forced, bool onFramePointer) {
    if (!top && value != 0 && value == in_.finallyExitReturn) return false;
    X86::TCodeSource code = env_.Code();
    uint32_t address = value;
    if (top) {
        const X86::TCodeInfo ci = X86::DecodeInstruction(code.memory, value, nullptr, false);
        address = ci.valid ? ci.end : value + 1;
    }
    const uint32_t lookup = top ? value : value - 1;
    X86::TMemoryRegion region;
    const bool plausible = value > 7 && code.hooks.QueryRegion(lookup, region) &&
                           region.committed && region.allocationBase != 0 &&
                           (top || FollowsCallInstruction(code.memory, value));
    int32_t module = -1;
    TWalkLink link;
    bool located = false;
    if (plausible) {
        module = tables_.ModuleIndex(env_, region.allocationBase);
        const TWalkModule& mod = tables_.Module(module);
        const bool inRange = !mod.isImage || (lookup >= mod.codeStart && lookup < mod.codeEnd) ||
                             (lookup >= mod.dataStart && lookup < mod.dataEnd);
        if (!inRange && !top) return false;
        if (inRange) located = LocateCall(address, top, module, link);
        if (located && top) link.callAddress = value;
    } else if (!top) {
        return false;
    }
    // A return address in a system DLL whose routine has no export (a compiler's partial
    // clone, a static helper) cannot be located here, but the routine its caller calls will
    // contain it: it stays as an unnamed item that phase 3 may link, so that the chain through
    // it is not broken. It is only shown when a link names it.
    const bool unexported = module >= 0 && tables_.Module(module).isImage &&
                            !tables_.Module(module).debugInfo &&
                            !tables_.Module(module).isMainProgram;
    if (!top && !located && !forced && !onFramePointer && !unexported) return false;
    TWalkItem item;
    item.address = address;
    item.top = top;
    item.confirmed = top || forced || onFramePointer;
    item.module = module;
    item.codeAddress = top ? value : 0;
    if (located) item.caller.links.push_back(link);
    if (items_.size() == items_.capacity()) items_.reserve(std::max<size_t>(64, items_.size() * 2));
    items_.push_back(std::move(item));
    return true;
}

void TStackWalker::CollectPossibleStackItems() {
    if (in_.creatorAddress != 0)
        hasCreator_ = OfferCandidate(in_.creatorAddress, false, true, false);
    // The fault address found on the stack marks the exception dispatching's record, where the
    // scan ends; an address in the first 64 KB (never mapped on Windows: a call through a null
    // pointer) is no mark, as such small values are everywhere on a stack.
    const bool exception = in_.isException && in_.faultAddress >= LowestMappedAddress;
    uint32_t preparedCount = 0;
    if (in_.prepared && in_.preparedSize >= 4) std::memcpy(&preparedCount, in_.prepared, 4);
    preparedCount = std::min<uint32_t>(preparedCount, (in_.preparedSize - (in_.prepared ? 4 : 0)) /
                                                          sizeof(TDAPreStackItem));
    preparedPresent_ = in_.prepared != nullptr;
    if (preparedPresent_) {
        for (uint32_t i = 0; i < preparedCount && !Aborted(); ++i) {
            TDAPreStackItem entry;
            std::memcpy(&entry, in_.prepared + 4 + i * sizeof entry, sizeof entry);
            const bool asTop = exception && entry.address == in_.faultAddress;
            if (OfferCandidate(entry.address, asTop, entry.confirmed != 0, false) && asTop) {
                collectionEnded_ = true;
                break;
            }
            Progress(static_cast<int>(uint64_t{i} * 25 / std::max<uint32_t>(preparedCount, 1)));
        }
    } else {
        std::vector<uint32_t> chain =
            FramePointerChain(stack_, in_.framePointer, in_.stackBottom, in_.stackTop);
        std::sort(chain.begin(), chain.end());
        UnwindExactly(chain);
        const uint32_t range = std::max<uint32_t>((in_.stackTop - in_.stackBottom) / 4, 1);
        uint32_t position = 0;
        for (int64_t slot = int64_t{in_.stackTop} - 4; slot >= int64_t{in_.stackBottom};
             slot -= 4, ++position) {
            if (Aborted()) return;
            if ((position & 0xFF) == 0) Progress(static_cast<int>(uint64_t{position} * 25 / range));
            uint32_t value = 0;
            if (!ReadU32(stack_, static_cast<uint32_t>(slot), value)) continue;
            const uint32_t at = static_cast<uint32_t>(slot);
            const bool exact = ExactSlot(at);
            if (!exact && Covered(at)) continue; // inside a frame known exactly
            const bool onChain = std::binary_search(chain.begin(), chain.end(), at);
            const bool asTop = exception && value == in_.faultAddress && !exact;
            if (!OfferCandidate(value, asTop, false, onChain || exact)) continue;
            if (asTop) {
                collectionEnded_ = true;
                break;
            }
            items_.back().exact = exact;
            // The saved frame pointer below a frame-pointer slot.
            if (onChain && items_.back().confirmed && !ExactSlot(at - 4)) slot -= 4;
        }
    }
    if (opt_.doNotAddTopItem || collectionEnded_) {
        preparedPresent_ = false;
        return;
    }
    OfferCandidate(in_.faultAddress, true, false, false);
}

std::vector<TDAPreStackItem> PrepareStackCandidates(IStackWalkEnvironment& environment,
                                                    uint32_t framePointer, uint32_t stackTop,
                                                    uint32_t stackBottom, bool,
                                                    uint32_t currentAddress) {
    std::vector<TDAPreStackItem> out;
    TStackCopy stack;
    if (!stack.Take(environment.StackMemory(), stackBottom, stackTop)) return out;
    out.reserve(64);
    std::vector<uint32_t> chain = FramePointerChain(stack, framePointer, stackBottom, stackTop);
    std::sort(chain.begin(), chain.end());
    X86::IMemoryReader& code = environment.Code().memory;
    for (int64_t slot = int64_t{stackTop} - 4; slot >= int64_t{stackBottom}; slot -= 4) {
        uint32_t value = 0;
        if (!ReadU32(stack, static_cast<uint32_t>(slot), value)) continue;
        if (currentAddress != 0 && value == currentAddress) break;
        if (value <= 7 || !FollowsCallInstruction(code, value)) continue;
        const bool confirmed =
            std::binary_search(chain.begin(), chain.end(), static_cast<uint32_t>(slot));
        if (out.size() == out.capacity()) out.reserve(out.size() * 2);
        out.push_back(TDAPreStackItem{static_cast<uint8_t>(confirmed), value});
        if (confirmed) slot -= 4;
    }
    return out;
}

std::vector<uint8_t> PackStackCandidates(const std::vector<TDAPreStackItem>& candidates) {
    const uint32_t count = static_cast<uint32_t>(candidates.size());
    std::vector<uint8_t> packed(4 + candidates.size() * sizeof(TDAPreStackItem));
    std::memcpy(packed.data(), &count, 4);
    if (count) std::memcpy(packed.data() + 4, candidates.data(), count * sizeof(TDAPreStackItem));
    return packed;
}

} // namespace qv::diag
