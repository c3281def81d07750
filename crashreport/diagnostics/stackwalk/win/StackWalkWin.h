// The stack walker on this process: thread contexts, stack limits and the process's own
// memory, modules and debug information as the walker's environment.
//
// Every read of stack and code memory is a guarded read against a readable-region snapshot
// taken when the environment is created, so a stack that its thread changes (or frees) while it
// is read gives a shorter or wrong trace, never a fault. The walker's tables and the
// debug-information cache are shared by all traces: walk on one thread at a time (the crash
// reporter's handling thread). Nothing here throws; failures give false or an empty trace.
#pragma once

#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "crashreport/diagnostics/stackwalk/StackWalkCache.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserDebugNames.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::diag {

// This process as the walker sees it. Owns a readable-region snapshot (released by the
// destructor) and caches of region lookups, names and code pages (StackWalkCache.h) that
// answer as of that moment; lives for one trace or a few traces taken at the same moment.
class TProcessStackEnvironment final : public IStackWalkEnvironment {
public:
    TProcessStackEnvironment();
    ~TProcessStackEnvironment() override;
    TProcessStackEnvironment(const TProcessStackEnvironment&) = delete;
    TProcessStackEnvironment& operator=(const TProcessStackEnvironment&) = delete;

    X86::IMemoryReader& StackMemory() override { return stack_; }
    X86::TCodeSource Code() override { return {codePages_, codeHooks_}; }
    // ModuleOfAddress: the module file name without directory.
    std::string ModuleFileName(uint32_t base) override;
    // The module's table from the process-wide debug-information cache (which owns it until
    // ClearDebugInfoCache); null when the module has none.
    const TMapFile* DebugInfo(uint32_t base) override;
    uint32_t MainProgramBase() override;
    uint32_t UserCallbackDispatcher() override;
    // Region lookups that reached the system so far (the rest came from the cache).
    uint32_t RegionQueries() const { return codeHooks_.RegionQueries(); }

private:
    TDATryRead* snapshot_;
    X86::TProcessMemoryReader stack_;
    X86::TDebugInfoNameSource names_;
    X86::TProcessCode code_;
    TWalkCodeHooks codeHooks_;
    TWalkPageCache codePages_;
};

// The walker's module and routine tables of this process (see TStackWalkTables for the user
// count that clears them).
TStackWalkTables& ProcessStackWalkTables();

// Stack base (one past the highest address) and limit (lowest committed address) of a thread,
// from its thread environment block found with NtQueryInformationThread (ThreadBasicInformation);
// the handle needs THREAD_QUERY_INFORMATION. False when the block cannot be found or read.
bool ThreadStackLimits(HANDLE thread, uint32_t& stackBase, uint32_t& stackLimit);

// The walker's input for a thread stopped at context: fault (or current) address Eip, stack
// bottom Esp, frame pointer Ebp, stack top stackBase.
TStackWalkInput ThreadWalkInput(const CONTEXT& context, uint32_t stackBase, bool isException);

// Walks the thread whose registers are context (CONTEXT_CONTROL at least) and whose stack ends
// at stackBase (0: found with ThreadStackLimits, which then needs thread). The thread may run
// on meanwhile. prepared: candidates taken earlier (PackStackCandidates) while the stack still
// held the frames of then, walked instead of the stack as it is now; null none.
TStackWalkResult WalkThreadContext(HANDLE thread, const CONTEXT& context, uint32_t stackBase,
                                   bool isException, const TStackWalkOptions& options,
                                   uint32_t creatorAddress = 0,
                                   const std::vector<uint8_t>* prepared = nullptr);

// Another thread of this process: suspended just long enough to read its registers (the walk
// itself allocates, which must not wait for a lock the suspended thread holds), then walked
// while it runs on. The handle needs THREAD_SUSPEND_RESUME, THREAD_GET_CONTEXT and
// THREAD_QUERY_INFORMATION. False when the thread could not be suspended or read.
bool WalkOtherThread(HANDLE thread, const TStackWalkOptions& options, TStackWalkResult& result,
                     uint32_t creatorAddress = 0);

// The calling thread, from the caller of this function up.
TStackWalkResult WalkCurrentThread(const TStackWalkOptions& options);

// FormatCodeAddress on this process.
std::string FormatProcessCodeAddress(uint32_t address, bool showRelAddr, bool showRelLine);

} // namespace qv::diag
