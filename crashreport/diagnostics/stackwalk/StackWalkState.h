// The state of one walk and its phases (internal to the stack walker's sources).
//
// Items are stored in scan order: index 0 is the oldest (the creator, then the highest stack
// slot), the last is the top item (the fault or current address).
#pragma once

#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::diag {

struct TWalkLink {
    int32_t other = -1;       // the linked item; -1 none
    uint32_t callAddress = 0; // the call instruction
    bool hasTarget = false;
    uint32_t target = 0;
    int32_t routine = -1; // the routine the call lies in; -1 none
    bool scored = false;
    uint64_t score = 0;
};

struct TWalkLinkList {
    std::vector<TWalkLink> links;
    int32_t best = -1;
};

struct TWalkItem {
    uint32_t address = 0; // return address; for the top item the end of the fault instruction
    bool confirmed = false;
    bool top = false;
    bool hidden = false;
    bool invalid = false;
    bool exact = false; // its slot was reached by call-frame information: never invalidated
    int32_t module = -1;
    TWalkLinkList callee; // toward newer items (the routines this frame called)
    TWalkLinkList caller; // toward older items (the frame that called this one)
    // Output columns (FillFinalOutput).
    uint32_t codeAddress = 0;
    std::string moduleName, unitName, functionName;
    int32_t line = 0;
    uint32_t functionStart = 0;
    int32_t absoluteLine = 0;
    int32_t relativeLine = 0;
    bool hasRelativeLine = false;
};

// A copy of the stack range, taken once at the start of a walk: the scan reads a consistent
// picture even while the thread runs on, and every later read is a plain copy.
class TStackCopy final : public X86::IMemoryReader {
public:
    static constexpr uint32_t MaxStackBytes = 256u << 20; // far beyond any thread's reserve
    // Copies [bottom, top) from its first readable page up (reads below it fail). False (and
    // empty) when a byte above that page is unreadable or nothing is readable.
    bool Take(X86::IMemoryReader& memory, uint32_t bottom, uint32_t top);
    bool Read(uint32_t address, void* destination, uint32_t count) override;

private:
    std::vector<uint8_t> bytes_;
    uint32_t bottom_ = 0;
};

// Phase names as the internal-error text shows them.
enum class TWalkPhase {
    Collect,
    RemoveRecursiveStack,
    DeepChecks,
    OptimalChains,
    RemoveRecursive,
    FillOutput,
    Compose,
};
const char* PhaseName(TWalkPhase phase);

class TStackWalker {
public:
    TStackWalker(IStackWalkEnvironment& environment, TStackWalkTables& tables,
                 const TStackWalkInput& input, const TStackWalkOptions& options)
        : env_(environment), tables_(tables), in_(input), opt_(options) {}

    TStackWalkResult Run();

    // Phases (StackWalkCollect.cpp, StackWalkLinks.cpp, StackWalkChains.cpp,
    // StackWalkOutput.cpp).
    void CollectPossibleStackItems();
    void RemoveRecursion(bool hide);
    void InDeepChecks();
    void RealizeOptimalLinkChains();
    void FillFinalOutput();
    void ComposeResult();

    bool Aborted() const { return opt_.abort && *opt_.abort; }
    void Progress(int position);
    TStackWalkResult InternalError(TWalkPhase phase);

private:
    // Exact unwinding by call-frame information (StackWalkExact.cpp).
    void UnwindExactly(const std::vector<uint32_t>& chain);
    bool UnwindFrom(TUnwindRegs regs, bool returnAddress, uint32_t coveredFrom);
    bool CallFrameRow(uint32_t pc, TCfiRow& row);
    bool FaultOutsideCode();
    void UnwindFromCallIntoNowhere();
    void NoteUserCallback(uint32_t fakeReturnSlot, uint32_t frameLow);
    uint32_t FramePointerAbove(uint32_t slot, uint32_t eip);
    bool Covered(uint32_t slot) const;
    bool ExactSlot(uint32_t slot) const;
    // Collection.
    bool OfferCandidate(uint32_t value, bool top, bool forced, bool onFramePointer);
    bool LocateCall(uint32_t address, bool top, int32_t module, TWalkLink& link);
    bool FindCallIn(int32_t routine, uint32_t address, bool top, TWalkLink& link);
    bool TopInRoutine(int32_t routine, uint32_t fault);
    // Links.
    void CheckItem(int32_t index);
    bool CallEndingAt(const X86::TFunctionInfo& info, uint32_t address, TWalkLink& link);
    bool AreasContain(const X86::TFunctionInfo& info, uint32_t address) const;
    void FillCalleeSide(int32_t index, const TWalkLink& link);
    void LinkWithoutRoutine(int32_t index, uint32_t callAddress);
    void InvalidateRoutine(int32_t routine);
    void InvalidateItem(int32_t index);
    void AddLink(int32_t older, int32_t newer, const TWalkLink& link);
    int32_t NextConfirmed(int32_t index) const;
    // Chains.
    uint64_t ScoreList(int32_t a, int32_t b, bool allRoutines);
    void ShowChain(int32_t from, int32_t to);
    void ConnectPair(int32_t a, int32_t b);
    bool RemoveOneRepetition(bool hide);
    // Output.
    void FillItem(TWalkItem& item);
    bool Shown(const TWalkItem& item, size_t index) const;
    void ComposeTextAndHashes(const std::vector<size_t>& shown);

    IStackWalkEnvironment& env_;
    TStackWalkTables& tables_;
    const TStackWalkInput& in_;
    const TStackWalkOptions& opt_;

    TStackCopy stack_;
    std::vector<TWalkItem> items_;
    bool hasCreator_ = false;
    bool preparedPresent_ = false;
    bool collectionEnded_ = false; // an accepted top item ended the scan
    // Return-address slots reached by call-frame information, and the stack ranges
    // [low, high) between such a slot and the frame below it, which hold no other frame.
    std::vector<uint32_t> exactSlots_;
    std::map<uint32_t, uint32_t> covered_; // low -> high, disjoint
    // System-call return slots above user-mode callbacks, still to be unwound from.
    std::vector<uint32_t> callbackResumes_;
    void Cover(uint32_t low, uint32_t high);
    int lastProgress_ = -1;
    TStackWalkResult result_;
};

// Windows never maps the first 64 KB of the address space.
constexpr uint32_t LowestMappedAddress = 0x10000;

// Little helpers shared by the phases.
bool ReadU32(X86::IMemoryReader& memory, uint32_t address, uint32_t& value);

} // namespace qv::diag
