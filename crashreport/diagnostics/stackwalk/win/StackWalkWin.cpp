/*
 * Runs the process's stack walker on live threads of this process, with a TProcessStackEnvironment
 * adapting the process to the walker. The environment takes a readable-region snapshot when it is
 * built and releases it when it is destroyed; its stack reader, code reader and caches all work
 * from that snapshot. The entry points each turn registers into a TStackWalkInput, using the stack
 * base found through NtQueryInformationThread and the thread environment block. Each then builds a
 * new environment and walks with the single process-wide tables, so one snapshot serves exactly
 * one call.
 */
#include "crashreport/diagnostics/stackwalk/win/StackWalkWin.h"

#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

namespace qv::diag {
namespace {

// THREAD_BASIC_INFORMATION (ThreadInformationClass 0), as ntdll fills it on 32-bit Windows.
struct TThreadBasicInformation {
    LONG exitStatus;
    // Only tebBaseAddress is read; the other fields are kept so that the layout and the size
    // passed to the query match what the system fills.
    void* tebBaseAddress;
    void* uniqueProcess;
    void* uniqueThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};
using QueryThreadFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// Keeps the low 32 bits of the pointer, since walker addresses are 32-bit values.
uint32_t AddressOf(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

const void* PointerTo(uint32_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// Both backslash and slash count as separators, so "C:\dir\a.dll" gives "a.dll"; a path with
// neither comes back whole.
std::string WithoutDirectory(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Members are initialised in declaration order: the snapshot comes first because the stack and
// code readers take it, and the hooks and page cache wrap parts of code_.
TProcessStackEnvironment::TProcessStackEnvironment()
    : snapshot_(TakeReadableSnapshot()), stack_(snapshot_), code_(snapshot_, &names_),
      codeHooks_(code_.hooks), codePages_(code_.memory) {}

// The snapshot is released only here, so nothing built on it may be used after the environment is
// gone.
TProcessStackEnvironment::~TProcessStackEnvironment() {
    ReleaseReadableSnapshot(snapshot_);
}

std::string TProcessStackEnvironment::ModuleFileName(uint32_t base) {
    HMODULE module = nullptr;
    std::string fileName;
    // An address outside every module gives an empty name.
    if (!ModuleOfAddress(PointerTo(base), module, fileName)) return {};
    return WithoutDirectory(fileName);
}

const TMapFile* TProcessStackEnvironment::DebugInfo(uint32_t base) {
    const TDebugInfoRef table = DebugInfoForAddress(base);
    return table.Valid() ? table.Get() : nullptr; // valid tables belong to the cache
}

uint32_t TProcessStackEnvironment::MainProgramBase() {
    // The null module name yields the handle, which is the base address, of the program's
    // executable.
    return AddressOf(GetModuleHandleA(nullptr));
}

uint32_t TProcessStackEnvironment::UserCallbackDispatcher() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // 0 when ntdll is not loaded or lacks the export, because a null procedure address maps to 0.
    return ntdll ? AddressOf(reinterpret_cast<const void*>(
                       GetProcAddress(ntdll, "KiUserCallbackDispatcher")))
                 : 0;
}

TStackWalkTables& ProcessStackWalkTables() {
    static TStackWalkTables tables;
    return tables;
}

bool ThreadStackLimits(HANDLE thread, uint32_t& stackBase, uint32_t& stackLimit) {
    // Resolved once per process. A missing export leaves the pointer null, and then every call
    // returns false.
    static const QueryThreadFn query = reinterpret_cast<QueryThreadFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    TThreadBasicInformation info{};
    ULONG length = 0;
    // Class 0 is ThreadBasicInformation, and a status of 0 is success; a null block address counts
    // as failure too.
    if (!query || query(thread, 0, &info, sizeof info, &length) != 0 || !info.tebBaseAddress)
        return false;
    // NT_TIB at the start of the TEB: ExceptionList, StackBase, StackLimit.
    uint32_t tib[3] = {};
    if (!GuardedRead(info.tebBaseAddress, tib, sizeof tib)) return false;
    // The stack grows down, so the base must lie above the limit: base 0x00130000 with limit
    // 0x0012E000 passes, while equal or inverted values are rejected as unreadable.
    if (tib[1] <= tib[2]) return false;
    stackBase = tib[1];
    stackLimit = tib[2];
    return true;
}

TStackWalkInput ThreadWalkInput(const CONTEXT& context, uint32_t stackBase, bool isException) {
    TStackWalkInput input;
    input.isException = isException;
    input.faultAddress = context.Eip;
    input.stackBottom = context.Esp;
    input.stackTop = stackBase;
    input.framePointer = context.Ebp;
    return input;
}

TStackWalkResult WalkThreadContext(HANDLE thread, const CONTEXT& context, uint32_t stackBase,
                                   bool isException, const TStackWalkOptions& options,
                                   uint32_t creatorAddress,
                                   const std::vector<uint8_t>* prepared) {
    uint32_t limit = 0;
    // The limits are looked up only when no base is given; the limit itself is not used.
    if (stackBase == 0 && !ThreadStackLimits(thread, stackBase, limit)) return {};
    TStackWalkInput input = ThreadWalkInput(context, stackBase, isException);
    input.creatorAddress = creatorAddress;
    // An empty vector is treated as no prepared candidates.
    if (prepared && !prepared->empty()) {
        input.prepared = prepared->data();
        input.preparedSize = static_cast<uint32_t>(prepared->size());
    }
    // The environment is created after the registers were taken, so its snapshot reflects memory
    // as of the walk.
    TProcessStackEnvironment environment;
    return WalkThreadStack(environment, ProcessStackWalkTables(), input, options);
}

bool WalkOtherThread(HANDLE thread, const TStackWalkOptions& options, TStackWalkResult& result,
                     uint32_t creatorAddress) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // SuspendThread signals failure with (DWORD)-1.
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
    const bool read = GetThreadContext(thread, &context) != 0;
    // The thread is resumed before the read result is checked, so a failed read never leaves it
    // suspended.
    ResumeThread(thread);
    if (!read) return false;
    result = WalkThreadContext(thread, context, 0, false, options, creatorAddress);
    return true;
}

// Must not be inlined: the frame and return address builtins have to describe this function's own
// frame, not its caller's.
__attribute__((noinline)) TStackWalkResult WalkCurrentThread(const TStackWalkOptions& options) {
    // The caller's frame: its return address into the caller's caller is the top item, and
    // the stack is read from just above this function's own frame.
    void* frame = __builtin_frame_address(0);
    uint32_t base = 0, limit = 0;
    if (!ThreadStackLimits(GetCurrentThread(), base, limit)) return {};
    TStackWalkInput input;
    input.faultAddress = AddressOf(__builtin_return_address(0));
    input.faultIsReturnAddress = true;
    // With a standard frame, the saved EBP lies at frame and the return address at frame + 4, so
    // reading starts at frame + 8.
    input.stackBottom = AddressOf(frame) + 8;
    input.stackTop = base;
    uint32_t callerFrame = 0;
    // Loads the saved EBP of the caller; if the read fails the frame pointer stays 0.
    GuardedRead(frame, &callerFrame, 4);
    input.framePointer = callerFrame;
    TProcessStackEnvironment environment;
    return WalkThreadStack(environment, ProcessStackWalkTables(), input, options);
}

std::string FormatProcessCodeAddress(uint32_t address, bool showRelAddr, bool showRelLine) {
    // Each call takes and releases its own snapshot.
    TProcessStackEnvironment environment;
    return FormatCodeAddress(environment, address, showRelAddr, showRelLine);
}

} // namespace qv::diag
