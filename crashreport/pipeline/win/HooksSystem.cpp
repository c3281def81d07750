#include "crashreport/pipeline/win/HooksSystem.h"

#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/pipeline/HandlingRequest.h"
#include "crashreport/pipeline/OsExceptionClasses.h"
#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/FpuState.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// The handlers of the crash reporter's own frames (framework/win/Application.cpp,
// ExceptionFrame.cpp).
extern "C" EXCEPTION_DISPOSITION FwFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                CONTEXT* context, void* dispatcher);
extern "C" EXCEPTION_DISPOSITION QvFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                CONTEXT* context, void* dispatcher);

namespace qv {

namespace {

constexpr DWORD kThreadNamingCode = 0x406D1388;
constexpr DWORD kStackOverflowCode = 0xC00000FD;

using TSetFilter = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

SRWLOCK stateLock = SRWLOCK_INIT;
bool installed = false;
std::vector<TCodePatch> patches;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> requestedFilter{nullptr};
void* vectoredHandle = nullptr;
TSetFilter realSetFilter = nullptr;
char windowsFolder[MAX_PATH + 1] = {};
size_t windowsFolderLength = 0;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A later caller's filter is noted, not installed: ours must stay in front.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI GuardedSetFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    return requestedFilter.exchange(filter);
}

// The verdicts on the modules loaded at installation, read without a lock afterwards: the
// stack-overflow path must not call the system's module-name and string routines, whose stack
// use overflows the little that is left again.
struct TModuleVerdict {
    HMODULE module;
    bool system;
};
constexpr int kKnownModules = 128;
TModuleVerdict knownModules[kKnownModules] = {};
std::atomic<int> knownCount{0};

__attribute__((noinline)) bool PathInWindowsFolder(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    if (!GetModuleFileNameA(module, path, MAX_PATH)) return false;
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path,
                          static_cast<int>(windowsFolderLength), windowsFolder,
                          static_cast<int>(windowsFolderLength)) == CSTR_EQUAL;
}

// Modules of the system (under the Windows folder): exceptions inside them, and frames of
// theirs, are the system's own business. Under Wine too: its DLLs live in C:\windows.
bool InSystemModule(const void* address) {
    HMODULE module = ImageOfAddress(address);
    if (!module || windowsFolderLength == 0) return false;
    for (int i = 0, count = knownCount.load(); i < count; ++i)
        if (knownModules[i].module == module) return knownModules[i].system;
    return PathInWindowsFolder(module);
}

void NoteModuleVerdicts() {
    int count = 0;
    for (const TLoadedModule& loaded : LoadedModules()) {
        if (count == kKnownModules) break;
        HMODULE module = static_cast<HMODULE>(loaded.module);
        knownModules[count++] = {module, PathInWindowsFolder(module)};
    }
    knownCount.store(count);
}

struct TRegistration {
    TRegistration* previous;
    void* handler;
};

// What the registration chain says about an exception in program code.
enum class TChainVerdict {
    ProgramFrame, // the nearest frame belongs to a program module: it decides
    HandOver,     // a system frame comes first (a callback the system may swallow), and one of
                  // the crash reporter's own frames lies further out: it takes the exception
    NoProgramFrame,
};

// The crash reporter's own frames, whose handlers only copy the fault and resume behind their
// guarded call (the window layer's and the thread wrapper's).
bool IsOwnFrameHandler(const void* handler) {
    return handler == reinterpret_cast<const void*>(&FwFrameHandler) ||
           handler == reinterpret_cast<const void*>(&QvFrameHandler);
}

// Reads the chain only inside the thread's stack.
TChainVerdict JudgeChain(TRegistration*& ownFrame) {
    NT_TIB* tib = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    const auto low = Address(tib->StackLimit);
    const auto high = Address(tib->StackBase);
    auto* record = static_cast<TRegistration*>(static_cast<void*>(tib->ExceptionList));
    for (int depth = 0; depth < 256; ++depth) {
        const uint32_t at = Address(record);
        if (at == 0xFFFFFFFF || at < low || at + sizeof(TRegistration) > high) break;
        if (IsOwnFrameHandler(record->handler)) {
            ownFrame = record;
            return depth == 0 ? TChainVerdict::ProgramFrame : TChainVerdict::HandOver;
        }
        if (ImageOfAddress(record->handler) && !InSystemModule(record->handler))
            return depth == 0 ? TChainVerdict::ProgramFrame : TChainVerdict::NoProgramFrame;
        record = record->previous;
    }
    return TChainVerdict::NoProgramFrame;
}

bool IsErrorCode(DWORD code) {
    return (code & 0xC0000000) == 0xC0000000;
}

void NameThread(const EXCEPTION_RECORD& record) {
    // THREADNAME_INFO: type 0x1000, name, thread id (-1: the calling thread), flags.
    if (record.NumberParameters < 3 || record.ExceptionInformation[0] != 0x1000) return;
    const auto* name = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    DWORD threadId = static_cast<DWORD>(record.ExceptionInformation[2]);
    if (threadId == 0xFFFFFFFF) threadId = GetCurrentThreadId();
    if (name && !IsBadStringPtrA(name, 256))
        RecordThreadInfo(threadId, nullptr, name, 0, nullptr, nullptr);
}

// The code bytes before a trap's eip, read without faulting.
class TGuardedCode final : public X86::IMemoryReader {
public:
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        return GuardedRead(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                           destination, count);
    }
};

// Apart from the stack-overflow path, which must stay small: its copies take a kilobyte of stack.
__attribute__((noinline)) void ReportConverted(EXCEPTION_POINTERS* pointers) {
    // Copies: the live context goes back to the system unchanged.
    EXCEPTION_RECORD record = *pointers->ExceptionRecord;
    CONTEXT context = *pointers->ContextRecord;
    NormaliseTrapAddress(record, context);
    TReportArguments arguments;
    TX86Context saved;
    CopyContext(context, saved);
    arguments.object =
        MakeOsException(CopyExceptionRecord(record), &saved, TopLevelExceptionMessage(record));
    arguments.record = &record;
    arguments.context = &context;
    arguments.source = kFromTopLevelUnconverted;
    arguments.mayContinue = false;
    ReportException(arguments);
}

void ReportTopLevel(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == kStackOverflowCode)
        ReportStackOverflow(*pointers->ExceptionRecord, *pointers->ContextRecord,
                            kFromTopLevelUnconverted, false);
    else
        ReportConverted(pointers);
}

LONG VectoredDecision(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == kThreadNamingCode && record.ExceptionFlags == 0) {
        NameThread(record);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (!IsErrorCode(record.ExceptionCode) || OnHandlingThread()) return EXCEPTION_CONTINUE_SEARCH;
    if (record.ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return EXCEPTION_CONTINUE_SEARCH;
    if (InSystemModule(record.ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
    TRegistration* ownFrame = nullptr;
    switch (JudgeChain(ownFrame)) {
    case TChainVerdict::ProgramFrame:
        return EXCEPTION_CONTINUE_SEARCH;
    case TChainVerdict::HandOver:
        // The frame's handler copies the fault and points the context behind its call; the
        // system frames in between (which would swallow the exception) are left out, as an
        // unwinding handler that resumes itself leaves them out. Execution resumes in the
        // frame's own code: the abandoned code's floating-point state stays behind.
        if (reinterpret_cast<decltype(&FwFrameHandler)>(ownFrame->handler)(
                pointers->ExceptionRecord, ownFrame, pointers->ContextRecord, nullptr) !=
            ExceptionContinueExecution)
            return EXCEPTION_CONTINUE_SEARCH;
        ResetContextFpu(*pointers->ContextRecord);
        return EXCEPTION_CONTINUE_EXECUTION;
    case TChainVerdict::NoProgramFrame:
        break;
    }
    ReportTopLevel(pointers);
    // Reporting did not end the process (it could not be reported): the system decides.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Called first for every exception, with the floating-point unit as the fault left it (an x87
// exception still pending): the decision runs in the default state, and the program gets its
// control words back without the pending exception.
LONG CALLBACK VectoredHandler(EXCEPTION_POINTERS* pointers) {
    TDefaultFpuScope fpu;
    return VectoredDecision(pointers);
}

} // namespace

void NormaliseTrapAddress(EXCEPTION_RECORD& record, CONTEXT& context) {
    if (record.ExceptionCode != EXCEPTION_INT_OVERFLOW) return;
    TGuardedCode code;
    if (const uint32_t at =
            OverflowTrapInstruction(code, Address(record.ExceptionAddress), context.Eip)) {
        record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
        context.Eip = at;
    }
}

std::string TopLevelExceptionMessage(const EXCEPTION_RECORD& record) {
    const DWORD code = record.ExceptionCode;
    const void* address = record.ExceptionAddress;
    char text[512];
    if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        char module[MAX_PATH + 1] = "";
        if (HMODULE image = ImageOfAddress(address)) {
            char path[MAX_PATH + 1] = "";
            GetModuleFileNameA(image, path, MAX_PATH);
            const char* name = std::strrchr(path, '\\');
            lstrcpynA(module, name ? name + 1 : path, sizeof module);
        }
        std::snprintf(text, sizeof text,
                      "Access violation at address %08lX in module '%s'. %s of address %08lX",
                      static_cast<unsigned long>(Address(address)), module,
                      record.ExceptionInformation[0] ? "Write" : "Read",
                      static_cast<unsigned long>(record.ExceptionInformation[1]));
        return text;
    }
    return OsExceptionMessage(CopyExceptionRecord(record));
}

LONG WINAPI ReporterUnhandledFilter(EXCEPTION_POINTERS* pointers) {
    TDefaultFpuScope fpu;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND) || OnHandlingThread())
        return EXCEPTION_CONTINUE_SEARCH;
    ReportTopLevel(pointers);
    // The report did not end the process: the system's default (ends it with the code).
    return EXCEPTION_EXECUTE_HANDLER;
}

void InstallSystemHooks() {
    AcquireSRWLockExclusive(&stateLock);
    if (!installed) {
        windowsFolderLength = GetWindowsDirectoryA(windowsFolder, sizeof windowsFolder);
        if (windowsFolderLength >= sizeof windowsFolder) windowsFolderLength = 0;
        HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        realSetFilter = reinterpret_cast<TSetFilter>(
            reinterpret_cast<void*>(GetProcAddress(kernel32, "SetUnhandledExceptionFilter")));
        previousFilter = SetUnhandledExceptionFilter(&ReporterUnhandledFilter);
        std::vector<uint32_t> targets;
        for (const char* name : {"kernel32.dll", "kernelbase.dll"})
            if (HMODULE module = GetModuleHandleA(name))
                if (FARPROC entry = GetProcAddress(module, "SetUnhandledExceptionFilter"))
                    targets.push_back(Address(reinterpret_cast<const void*>(entry)));
        for (const TLoadedModule& module : LoadedModules())
            if (!InSystemModule(module.module))
                RedirectImports(module.module, targets,
                                Address(reinterpret_cast<const void*>(&GuardedSetFilter)), patches);
        NoteModuleVerdicts();
        vectoredHandle = AddVectoredExceptionHandler(1, &VectoredHandler);
        installed = true;
    }
    ReleaseSRWLockExclusive(&stateLock);
}

void RemoveSystemHooks() {
    AcquireSRWLockExclusive(&stateLock);
    if (installed) {
        if (vectoredHandle) RemoveVectoredExceptionHandler(vectoredHandle);
        vectoredHandle = nullptr;
        knownCount.store(0);
        UndoPatches(patches);
        // What a later caller asked for is installed now; otherwise the filter from before us.
        LPTOP_LEVEL_EXCEPTION_FILTER restore = requestedFilter.exchange(nullptr);
        if (realSetFilter) realSetFilter(restore ? restore : previousFilter);
        installed = false;
    }
    ReleaseSRWLockExclusive(&stateLock);
}

std::vector<TCodePatch> SystemHookPatches() {
    AcquireSRWLockShared(&stateLock);
    std::vector<TCodePatch> copy = patches;
    ReleaseSRWLockShared(&stateLock);
    return copy;
}

} // namespace qv
