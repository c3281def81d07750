// The stack walker: turns the stack memory of one thread into its call stack. Every stack word
// that could be a return address is a candidate; candidates are confirmed by the frame-pointer
// chain, by analysing the code of the routines involved (x86 code analyser) and by linking
// callers to callees, and the best-scoring chain of links between confirmed items is shown.
//
// Portable: memory, module names and debug information come through IStackWalkEnvironment, so
// the same walker runs on this process (win/StackWalkWin.h) and on fakes in tests. Nothing here
// faults or throws to the caller: unreadable memory means "no candidate" or an empty trace, and
// a failure inside a phase becomes the text ">> internal error in <phase>".
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/x86/CodeAnalyser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
struct IProgressAlert;
}

namespace qv::diag {

// One line of a trace as the report shows it.
struct TStackItem {
    uint32_t address = 0;         // code address: the call instruction, or the fault
    uint32_t relativeAddress = 0; // address - routine start; 0 when unknown
    std::string moduleName;
    std::string unitName;
    int32_t line = 0;         // the line number when a relative line was computed, else 0
    int32_t relativeLine = 0; // line - routine start line when computed, else the plain line
    std::string functionName;
};
using TStackTrace = std::vector<TStackItem>;

// A candidate captured at fault time (PrepareStackCandidates) for a later walk.
#pragma pack(push, 1)
struct TDAPreStackItem {
    uint8_t confirmed = 0; // sits on a frame-pointer slot
    uint32_t address = 0;
};
#pragma pack(pop)
static_assert(sizeof(TDAPreStackItem) == 5);

// What the walker needs to know about the process beyond the code analyser's hooks. Called on
// the walking thread only; implementations must not throw (a throw ends the running phase with
// an internal error) and answer "none" for what they do not know.
class IStackWalkEnvironment {
public:
    virtual ~IStackWalkEnvironment() = default;
    // Stack memory (guarded reads; may change while it is read).
    virtual X86::IMemoryReader& StackMemory() = 0;
    // Code memory and the analyser's hooks (regions, export and debug names).
    virtual X86::TCodeSource Code() = 0;
    // File name without directory of the module loaded at base; empty when unknown.
    virtual std::string ModuleFileName(uint32_t base) = 0;
    // Debug information of the module loaded at base, or null. The table must stay alive
    // while the walker's tables refer to it (until TStackWalkTables::Clear).
    virtual const TMapFile* DebugInfo(uint32_t base) = 0;
    // Load address of the main executable.
    virtual uint32_t MainProgramBase() = 0;
    // Entry of the system's dispatcher of user-mode callbacks (ntdll's
    // KiUserCallbackDispatcher), where a window procedure called back from a system call
    // starts; 0 when unknown.
    virtual uint32_t UserCallbackDispatcher() { return 0; }
};

// Process-wide module and routine tables, shared by all traces (which must not run at the same
// time). Cleared when the crash reporter's user count drops to zero. Defined in
// StackWalkTables.h.
class TStackWalkTables;

struct TStackWalkInput {
    bool isException = false;
    uint32_t faultAddress = 0; // the fault or current code address
    // The fault address is a return address (a walk of the calling thread from its caller):
    // the call-frame rules of the call before it apply, with stackBottom just above it.
    bool faultIsReturnAddress = false;
    uint32_t stackBottom = 0;    // lowest address to read (the thread's stack pointer)
    uint32_t stackTop = 0;       // one past the highest address (the thread's stack base)
    uint32_t framePointer = 0;   // ebp
    uint32_t creatorAddress = 0; // code that created the thread; 0 none
    // Prepared candidates: a 32-bit count followed by that many TDAPreStackItem; null none.
    const uint8_t* prepared = nullptr;
    uint32_t preparedSize = 0; // bytes available at prepared
    // The return address of the run-time's try-finally exit helper, never a candidate; 0 none.
    uint32_t finallyExitReturn = 0;
};

struct TStackWalkOptions {
    bool showRelAddrs = false;
    bool showRelLines = false;
    bool hideUglyItems = false;
    bool dumbTrace = false;      // skip the chain optimisation
    bool cppTermination = false; // hide the C++ run-time's throw frames
    bool doNotAddTopItem = false;
    const volatile bool* abort = nullptr; // polled throughout; true stops the walk
    IProgressAlert* progress = nullptr;   // positions 0..1000
};

struct TStackWalkResult {
    std::string text; // lines newest first, separated by CR LF
    TStackTrace trace;
    uint32_t faultRoutineStart = 0;
    uint32_t faultCodeAddress = 0;
    uint32_t hash1 = 0;
    uint32_t hash2 = 0;
    bool hasLineInfo = false;
    std::vector<std::string> minDebugInfoIdentities; // identity + "|" + module name
    bool aborted = false;
};

// Walks one thread's stack. Unreadable pages at the bottom of the range are skipped (an
// overflowed stack's pointer lies below its last committed page); a range with nothing readable
// or with an unreadable page above a readable one gives an empty result.
TStackWalkResult WalkThreadStack(IStackWalkEnvironment& environment, TStackWalkTables& tables,
                                 const TStackWalkInput& input, const TStackWalkOptions& options);

// The cheap pre-collection at fault time: every value above 7 on the stack that follows a call
// instruction, with its frame-pointer flag, scanning from the top down and stopping at a slot
// holding currentAddress (when not 0). Empty when the stack range is unreadable.
std::vector<TDAPreStackItem> PrepareStackCandidates(IStackWalkEnvironment& environment,
                                                    uint32_t framePointer, uint32_t stackTop,
                                                    uint32_t stackBottom, bool isException,
                                                    uint32_t currentAddress);
// The form WalkThreadStack takes: count, then the entries.
std::vector<uint8_t> PackStackCandidates(const std::vector<TDAPreStackItem>& candidates);

// One address as a single line: "0045A1B2 +01A Quorvane.exe fMain 123 +5 TMainForm.Go".
std::string FormatCodeAddress(IStackWalkEnvironment& environment, uint32_t address,
                              bool showRelAddr, bool showRelLine);

// The return-address test: one of the recognised call encodings ends exactly at address.
bool FollowsCallInstruction(X86::IMemoryReader& memory, uint32_t address);

// Return-address slots of the frame-pointer chain from framePointer, inside
// [stackBottom, stackTop).
std::vector<uint32_t> FramePointerChain(X86::IMemoryReader& memory, uint32_t framePointer,
                                        uint32_t stackBottom, uint32_t stackTop);

} // namespace qv::diag
