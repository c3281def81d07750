// Phase 3, "InDeepChecks": links each item to the frame that called it (caller side) and to the
// frames it called (callee side), by the call instructions of the analysed routines.
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <algorithm>

namespace qv::diag {
namespace {

constexpr int MaxCallLength = 7; // the longest call the return-address test recognises
// Callee-side links reach at most this many items: a frame's callee is among the next few items
// of a real stack, and without a bound a stack full of return addresses (a scribbled one, a
// deep recursion through a pointer) would make the links quadratic in time and memory.
constexpr int32_t MaxLinkSpan = 64;

} // namespace

bool TStackWalker::AreasContain(const X86::TFunctionInfo& info, uint32_t address) const {
    for (const X86::TCodeArea& area : info.areas)
        if (!area.IsBlock() && area.Followed() && address >= area.start && address <= area.end)
            return true;
    return false;
}

// A call instruction of the routine that ends exactly at address: among its far calls and
// unresolved branches, or found by decoding the code area that holds it from its start.
bool TStackWalker::CallEndingAt(const X86::TFunctionInfo& info, uint32_t address, TWalkLink& link) {
    for (const X86::TFarCall& call : info.farCalls) {
        if (call.isCall && call.end == address) {
            link.callAddress = call.start;
            link.hasTarget = call.target != 0;
            link.target = call.target;
            return true;
        }
    }
    for (const X86::TUnresolvedBranch& branch : info.unresolved) {
        if (branch.isCall && branch.end == address) {
            link.callAddress = branch.start;
            link.hasTarget = false;
            link.target = 0;
            return true;
        }
    }
    X86::IMemoryReader& memory = env_.Code().memory;
    for (const X86::TCodeArea& area : info.areas) {
        if (area.IsBlock() || !area.Followed() || address - 1 < area.start ||
            address - 1 > area.end)
            continue;
        for (uint32_t at = area.start; at < address;) {
            const X86::TCodeInfo ci = X86::DecodeInstruction(memory, at, nullptr, false);
            if (!ci.valid || ci.end <= at) break;
            if (ci.end == address && ci.isCall) {
                link.callAddress = ci.start;
                link.hasTarget = ci.target != 0;
                link.target = ci.target;
                return true;
            }
            at = ci.end;
        }
    }
    return false;
}

// The next confirmed item, or the last item; at most MaxLinkSpan items on.
int32_t TStackWalker::NextConfirmed(int32_t index) const {
    const int32_t count = static_cast<int32_t>(items_.size());
    const int32_t last = std::min(count - 1, index + MaxLinkSpan);
    for (int32_t k = index + 1; k < last; ++k)
        if (items_[k].confirmed && !items_[k].invalid) return k;
    return last;
}

void TStackWalker::AddLink(int32_t older, int32_t newer, const TWalkLink& link) {
    for (const TWalkLink& known : items_[older].callee.links)
        if (known.other == newer && known.routine == link.routine) return;
    TWalkLink toNewer = link, toOlder = link;
    toNewer.other = newer;
    toOlder.other = older;
    items_[older].callee.links.push_back(toNewer);
    items_[newer].caller.links.push_back(toOlder);
}

void TStackWalker::LinkWithoutRoutine(int32_t index, uint32_t) {
    const int32_t last = NextConfirmed(index);
    for (int32_t k = index + 1; k <= last; ++k) {
        if (items_[k].hidden || items_[k].invalid) continue;
        TWalkLink link;
        // The newer item's own call, when phase 1 located it, is the one shown for it.
        for (const TWalkLink& own : items_[k].caller.links)
            if (own.other == -1) {
                link.callAddress = own.callAddress;
                break;
            }
        if (items_[k].top) link.callAddress = in_.faultAddress;
        AddLink(index, k, link);
    }
}

void TStackWalker::InvalidateRoutine(int32_t routine) {
    if (routine < 0) return;
    tables_.Routine(routine).invalid = true;
    auto drop = [routine](TWalkLinkList& list) {
        list.links.erase(
            std::remove_if(list.links.begin(), list.links.end(),
                           [routine](const TWalkLink& l) { return l.routine == routine; }),
            list.links.end());
    };
    for (TWalkItem& item : items_) {
        drop(item.caller);
        drop(item.callee);
    }
}

void TStackWalker::InvalidateItem(int32_t index) {
    TWalkItem& item = items_[index];
    if (item.top || item.exact) return;
    item.invalid = item.hidden = true;
    item.confirmed = false;
    item.caller.links.clear();
    item.callee.links.clear();
    for (TWalkItem& other : items_) {
        auto drop = [index](TWalkLinkList& list) {
            list.links.erase(
                std::remove_if(list.links.begin(), list.links.end(),
                               [index](const TWalkLink& l) { return l.other == index; }),
                list.links.end());
        };
        drop(other.caller);
        drop(other.callee);
    }
}

// The call target is analysed and approved; every later item up to the next confirmed one that
// returns into it (or into a routine it tail-calls) after a call, or for the top item lies in
// it, is linked to this item.
void TStackWalker::FillCalleeSide(int32_t index, const TWalkLink& call) {
    if (!call.hasTarget || call.target == 0) {
        LinkWithoutRoutine(index, call.callAddress);
        return;
    }
    X86::TCodeSource code = env_.Code();
    X86::TMemoryRegion region;
    int32_t module = -1;
    std::string name;
    if (code.hooks.QueryRegion(call.target, region) && region.committed)
        module = tables_.ModuleIndex(env_, region.allocationBase);
    if (module >= 0 && tables_.Module(module).debugInfo) {
        const TMfPublic pub = FindPublicAt(*tables_.Module(module).debugInfo, call.target);
        if (pub.inUse && pub.address == call.target) name = pub.name;
    }
    if (name.empty()) name = X86::RoutineNameAt(code.hooks, call.target);
    const int32_t target = tables_.RoutineIndex(env_, call.target, module, name);
    if (target < 0) return;
    tables_.Approve(target);
    // The target and the routines it reaches by far jumps, which run in its frame.
    std::vector<int32_t> routines{target};
    bool unresolvedJump = false;
    for (size_t r = 0; r < routines.size() && routines.size() < 16; ++r) {
        const X86::TFunctionInfo& info = tables_.Routine(routines[r]).info;
        for (const X86::TUnresolvedBranch& branch : info.unresolved)
            unresolvedJump = unresolvedJump || !branch.isCall;
        for (const X86::TFarCall& far : info.farCalls) {
            const int32_t next = far.isCall ? -1 : tables_.FindRoutine(far.target);
            if (next >= 0 && std::find(routines.begin(), routines.end(), next) == routines.end())
                routines.push_back(next);
        }
    }
    const int32_t last = NextConfirmed(index);
    for (int32_t k = index + 1; k <= last; ++k) {
        TWalkItem& item = items_[k];
        if (item.hidden || item.invalid) continue;
        for (int32_t r : routines) {
            if (tables_.Routine(r).invalid) continue;
            TWalkLink link;
            bool inside = false;
            if (item.top) {
                inside = AreasContain(tables_.Routine(r).info, in_.faultAddress);
                link.callAddress = in_.faultAddress;
            } else {
                inside = CallEndingAt(tables_.Routine(r).info, item.address, link);
            }
            if (!inside) continue;
            link.routine = r;
            AddLink(index, k, link);
            break;
        }
    }
    if (unresolvedJump) LinkWithoutRoutine(index, call.callAddress);
}

void TStackWalker::CheckItem(int32_t index) {
    TWalkItem& item = items_[index];
    if (item.top) return; // the fault instruction is no call
    const TWalkLink* found = nullptr;
    for (const TWalkLink& link : item.caller.links)
        if (link.routine >= 0 && tables_.Routine(link.routine).approved &&
            !tables_.Routine(link.routine).invalid) {
            found = &link;
            break;
        }
    TWalkLink searched;
    if (!found) {
        for (int32_t r = 0; r < tables_.RoutineCount() && !found; ++r) {
            const TWalkRoutine& routine = tables_.Routine(r);
            if (!routine.approved || routine.invalid ||
                !AreasContain(routine.info, item.address - 1))
                continue;
            if (!CallEndingAt(routine.info, item.address, searched)) {
                InvalidateItem(index);
                return;
            }
            searched.routine = r;
            item.caller.links.push_back(searched);
            found = &item.caller.links.back();
        }
    }
    if (found) {
        const TWalkLink link = *found;
        std::vector<int32_t> others;
        for (const TWalkLink& other : item.caller.links)
            if (other.callAddress != link.callAddress && other.routine >= 0 &&
                other.routine != link.routine)
                others.push_back(other.routine);
        for (int32_t r : others)
            InvalidateRoutine(r);
        FillCalleeSide(index, link);
        return;
    }
    // Not in any known routine: a call that ends at the address, decoded from the bytes.
    X86::TCodeSource code = env_.Code();
    X86::TMemoryRegion region;
    const uint32_t lowest = code.hooks.QueryRegion(item.address - 1, region) ? region.start : 0;
    for (int back = MaxCallLength; back >= 2; --back) {
        if (item.address < static_cast<uint32_t>(back) || item.address - back < lowest) continue;
        const X86::TCodeInfo ci =
            X86::DecodeInstruction(code.memory, item.address - back, nullptr, false);
        if (!ci.valid || !ci.isCall || ci.end != item.address) continue;
        TWalkLink call;
        call.callAddress = ci.start;
        call.hasTarget = ci.target != 0;
        call.target = ci.target;
        FillCalleeSide(index, call);
        return;
    }
}

void TStackWalker::InDeepChecks() {
    const int32_t count = static_cast<int32_t>(items_.size());
    for (int32_t i = 0; i < count; ++i) {
        if (Aborted()) return;
        Progress(static_cast<int>(int64_t{i} * 625 / std::max(count, 1) + 25));
        if (items_[i].hidden || items_[i].invalid || (i == 0 && hasCreator_)) continue;
        CheckItem(i);
    }
}

} // namespace qv::diag
