#include "crashreport/pipeline/win/ThreadHooks.h"

#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/pipeline/ThreadCreator.h"
#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/LoaderLock.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/ThreadExceptionSeam.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThrowSite.h"
#include "framework/win/Thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

// std::thread's start routine in the C++ library (private, so named by its symbol).
extern "C" void QvStdThreadStart() __asm__(
    "__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE");

// QvCallOnStack(function, argument, stackPointer), cdecl: calls function(argument) with the stack
// pointer moved to stackPointer (16-byte aligned), and takes its own back from the frame pointer
// afterwards. Only its own call (arguments, return address, saved frame pointer) is written on
// the stack it was called on. No unwind information: function must let no C++ exception out.
extern "C" void QvCallOnStack(void (*function)(void*), void* argument, uint32_t stackPointer);
asm(R"(
    .text
    .globl _QvCallOnStack
    .def _QvCallOnStack; .scl 2; .type 32; .endef
_QvCallOnStack:
    pushl %ebp
    movl %esp, %ebp
    movl 16(%ebp), %esp
    andl $-16, %esp
    subl $12, %esp
    pushl 12(%ebp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret
)");

namespace qv {

namespace {

using TCreateRemoteThreadEx = HANDLE(WINAPI*)(HANDLE, SECURITY_ATTRIBUTES*, SIZE_T,
                                              LPTHREAD_START_ROUTINE, void*, DWORD, void*, DWORD*);
using TCreateRemoteThread = HANDLE(WINAPI*)(HANDLE, SECURITY_ATTRIBUTES*, SIZE_T,
                                            LPTHREAD_START_ROUTINE, void*, DWORD, DWORD*);
using TCreateThread = HANDLE(WINAPI*)(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE, void*,
                                      DWORD, DWORD*);
using TQueueUserWorkItem = BOOL(WINAPI*)(LPTHREAD_START_ROUTINE, void*, ULONG);

// ---- state --------------------------------------------------------------------------------

struct TRange {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
    bool Contains(uint32_t address, uint32_t count = 1) const {
        return address >= start && address < end && count <= end - address;
    }
};

constexpr size_t kMaxStarters = 40;
constexpr size_t kMaxStarterAreas = 400;
constexpr size_t kMaxImages = 256;

SRWLOCK stateLock = SRWLOCK_INIT;
TThreadHookRoute route = TThreadHookRoute::None;
std::vector<TCodePatch> patches;
TCreateRemoteThreadEx realCreateRemoteThreadEx = nullptr;
TCreateRemoteThread realCreateRemoteThread = nullptr;
TCreateThread realCreateThread = nullptr;
TQueueUserWorkItem realQueueUserWorkItem = nullptr;

// Thread-starting routines: entries and the code areas of their bodies. Decoding them takes
// many reads of system code (server round trips under Wine), so it is not part of the start-up:
// the handling thread does it when it starts, and a thread created before that finished decodes
// them itself (nobody waits for anybody: the finder may hold the loader lock). The first result
// is published once and never changes (system entries and our own routines stay where they are).
struct TStarters {
    uint32_t entries[kMaxStarters];
    size_t count;
    TRange areas[kMaxStarterAreas];
    size_t areaCount;
};
std::atomic<const TStarters*> published{nullptr};

// Images of loaded modules, for the creator search's reads. The loader's notification marks them
// stale when a module is loaded or unloaded; without it (before Vista) a search that finds no
// checked creator takes them again, at most every 100 ms.
SRWLOCK imageLock = SRWLOCK_INIT;
TRange images[kMaxImages];
size_t imageCount = 0;
DWORD imagesTakenAt = 0;
std::atomic<bool> imagesStale{true};
void* loaderCookie = nullptr;

// Class names of thread objects by type, demangled once per class.
SRWLOCK classLock = SRWLOCK_INIT;
struct TClassName {
    const std::type_info* type;
    char* name;
};
TClassName classNames[64];
size_t classNameCount = 0;

// ---- what the creator search reads --------------------------------------------------------

void TakeImages() {
    const std::vector<TLoadedModule> modules = LoadedModules();
    AcquireSRWLockExclusive(&imageLock);
    imageCount = 0;
    for (const TLoadedModule& module : modules) {
        if (imageCount == kMaxImages) break;
        const auto base = reinterpret_cast<uint32_t>(module.module);
        images[imageCount++] = {base, base + module.size};
    }
    imagesTakenAt = GetTickCount();
    imagesStale.store(false);
    ReleaseSRWLockExclusive(&imageLock);
}

// LdrRegisterDllNotification (ntdll, Vista and later): runs under the loader lock, so it only
// raises the flag.
using TDllNotification = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using TRegisterDllNotification = LONG(NTAPI*)(ULONG flags, TDllNotification callback, void* context,
                                              void** cookie);
using TUnregisterDllNotification = LONG(NTAPI*)(void* cookie);

void CALLBACK ModulesChanged(ULONG, const void*, void*) {
    imagesStale.store(true);
}

FARPROC NtdllExport(const char* name) {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
}

// Looked up when the watch starts: at the stop, GetModuleHandle itself may wait for the loader
// lock (it does under Wine).
TUnregisterDllNotification unwatch = nullptr;

void WatchModules() {
    if (loaderCookie) return; // still registered: a stop found the loader lock held
    auto watch = reinterpret_cast<TRegisterDllNotification>(
        reinterpret_cast<void*>(NtdllExport("LdrRegisterDllNotification")));
    unwatch = reinterpret_cast<TUnregisterDllNotification>(
        reinterpret_cast<void*>(NtdllExport("LdrUnregisterDllNotification")));
    if (watch && watch(0, &ModulesChanged, nullptr, &loaderCookie) != 0) loaderCookie = nullptr;
}

// Unregistering waits for the loader lock. When another thread holds it (a blocked process) the
// notification stays registered rather than hanging the shut-down: it only raises a flag, and a
// later start or stop finds it still there.
void StopWatchingModules() {
    imagesStale.store(true);
    if (!unwatch || !loaderCookie) return;
    const TLoaderLockTry loader;
    if (loader.Available() && !loader.Taken()) return;
    unwatch(loaderCookie);
    loaderCookie = nullptr;
}

bool InImage(uint32_t address, uint32_t count) {
    for (size_t i = 0; i < imageCount; ++i)
        if (images[i].Contains(address, count)) return true;
    return false;
}

// Reads of module images for one search (under the image lock, shared). Pages once found
// readable are remembered for the search: a search asks about a few pages many times.
class TImageCode final : public ICreatorCode {
public:
    explicit TImageCode(const TStarters* starters) : starters_(starters) {}
    bool ReadCode(uint32_t address, void* destination, uint32_t count) override {
        if (!Readable(address, count)) return false;
        std::memcpy(destination, reinterpret_cast<const void*>(address), count);
        return true;
    }
    bool ReadPointer(uint32_t address, uint32_t& value) override {
        return ReadCode(address, &value, sizeof value);
    }
    bool IsStarterEntry(uint32_t address) override {
        return starters_ && std::find(starters_->entries, starters_->entries + starters_->count,
                                      address) != starters_->entries + starters_->count;
    }
    bool InStarterBody(uint32_t address) override {
        for (size_t i = 0; starters_ && i < starters_->areaCount; ++i)
            if (starters_->areas[i].Contains(address)) return true;
        return false;
    }

private:
    static constexpr uint32_t kPage = 4096;
    bool Readable(uint32_t address, uint32_t count) {
        if (count == 0 || !InImage(address, count)) return false;
        for (uint32_t page = address & ~(kPage - 1); page < address + count; page += kPage)
            if (!PageReadable(page)) return false;
        return true;
    }
    bool PageReadable(uint32_t page) {
        for (uint32_t known : readablePages_)
            if (known == page) return true;
        if (!IsRangeReadable(reinterpret_cast<const void*>(page), 1)) return false;
        readablePages_[next_++ % 4] = page;
        return true;
    }
    const TStarters* starters_;
    uint32_t readablePages_[4] = {};
    unsigned next_ = 0;
};

const TStarters* Starters();

uint32_t SearchCreator(const void* stackPosition) {
    uintptr_t base = 0;
    asm("movl %%fs:4, %0" : "=r"(base)); // NT_TIB.StackBase of the calling thread
    const auto start = reinterpret_cast<uintptr_t>(stackPosition) & ~uintptr_t(3);
    constexpr size_t kWindowWords = 2048; // 8 KB: the run-time frames between us and the creator
    if (start >= base) return 0;
    const size_t count = std::min<size_t>((base - start) / 4, kWindowWords);
    const auto* words = reinterpret_cast<const uint32_t*>(start);
    const TStarters* starters = Starters();
    if (imagesStale.load()) TakeImages();
    for (int attempt = 0; attempt < 2; ++attempt) {
        AcquireSRWLockShared(&imageLock);
        TImageCode code(starters);
        bool checked = false;
        const uint32_t found = FindCreationAddress(words, count, code, &checked);
        const bool retry = !checked && !loaderCookie && GetTickCount() - imagesTakenAt >= 100;
        ReleaseSRWLockShared(&imageLock);
        if (checked || attempt > 0 || !retry) return found;
        TakeImages(); // a module loaded since the images were taken may hold the creator
    }
    return 0;
}

// ---- thread objects -----------------------------------------------------------------------

const char* ClassNameOf(const fw::TThread* thread) {
    const std::type_info& type = typeid(*thread);
    AcquireSRWLockShared(&classLock);
    const char* known = nullptr;
    for (size_t i = 0; i < classNameCount && !known; ++i)
        if (*classNames[i].type == type) known = classNames[i].name;
    ReleaseSRWLockShared(&classLock);
    if (known) return known;
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (!name) return nullptr;
    AcquireSRWLockExclusive(&classLock);
    if (classNameCount < std::size(classNames)) {
        classNames[classNameCount++] = {&type, name};
        known = name;
    }
    ReleaseSRWLockExclusive(&classLock);
    if (!known) std::free(name); // the table is full: the thread stays without its class
    return known;
}

// A C++ exception that escaped a thread object's method, reported from the thread it ran on.
void ReportThreadObjectException(uint8_t source, fw::TThread* thread, std::exception_ptr error) {
    TThreadExceptionReport report;
    report.source = source;
    report.threadId = GetCurrentThreadId();
    report.exceptionAddress = LastThrowAddress();
    report.cppException = error;
    report.relatedObject = thread;
    ReportThreadException(report);
}

void OnExecuteException(fw::TThread* thread, std::exception_ptr error) {
    ReportThreadObjectException(kSourceThreadExecute, thread, error);
}

void OnSynchronizeException(fw::TThread* thread, std::exception_ptr error) {
    ReportThreadObjectException(kSourceSynchronize, thread, error);
}

// ---- the wrappers -------------------------------------------------------------------------

struct TGuardedCall {
    LPTHREAD_START_ROUTINE procedure;
    void* argument;
    uint32_t result;
    std::exception_ptr error;
};

uint32_t CallCatching(void* raw) {
    auto* call = static_cast<TGuardedCall*>(raw);
    try {
        call->result =
            QvCallThreadProcedure(reinterpret_cast<const void*>(call->procedure), call->argument);
    } catch (...) {
        call->error = std::current_exception();
    }
    return 0;
}

// The 8-byte block a hooked thread starts with (allocated by the creator, freed by the thread).
struct TStartBlock {
    LPTHREAD_START_ROUTINE procedure;
    void* parameter;
};
static_assert(sizeof(TStartBlock) == 8);

// A work item's block also carries what the pool thread records while the item runs.
struct TWorkBlock {
    LPTHREAD_START_ROUTINE procedure;
    void* parameter;
    DWORD creatorThreadId;
    uint32_t creationAddress;
};

DWORD WINAPI ThreadWrapper(void* raw) {
    const TStartBlock block = *static_cast<TStartBlock*>(raw);
    HeapFree(GetProcessHeap(), 0, raw);
    const bool threadObject = block.procedure == fw::TThread::ThreadProcedure();
    const DWORD result =
        RunThreadProcedure(block.procedure, block.parameter,
                           threadObject ? kSourceThreadExecute : kSourceThreadProcedure,
                           threadObject ? block.parameter : nullptr);
    ClearThreadInfo(GetCurrentThreadId());
    return result;
}

DWORD WINAPI WorkItemWrapper(void* raw) {
    const TWorkBlock block = *static_cast<TWorkBlock*>(raw);
    HeapFree(GetProcessHeap(), 0, raw);
    const DWORD self = GetCurrentThreadId();
    RecordThreadInfo(self, nullptr, nullptr, block.creatorThreadId,
                     reinterpret_cast<const void*>(block.creationAddress), nullptr);
    RunThreadProcedure(block.procedure, block.parameter, kSourceThreadProcedure, nullptr);
    ClearThreadInfo(self); // the pool thread goes on with other work
    return 0;
}

// What a hook prepares before the real creation, and records after it.
struct TPreparedStart {
    TStartBlock* block = nullptr;
    uint32_t creationAddress = 0;
    const char* className = nullptr;
};

TPreparedStart PrepareStart(LPTHREAD_START_ROUTINE procedure, void* parameter,
                            const void* stackPosition) {
    TPreparedStart prepared;
    prepared.creationAddress = SearchCreator(stackPosition);
    if (procedure == fw::TThread::ThreadProcedure() && parameter)
        prepared.className = ClassNameOf(static_cast<const fw::TThread*>(parameter));
    prepared.block = static_cast<TStartBlock*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TStartBlock)));
    if (prepared.block) *prepared.block = {procedure, parameter};
    return prepared;
}

// The hooks create every thread suspended and record it before it runs: a thread that faults,
// names itself or ends at once must find its creator already listed, and a record made after
// the thread ended would list a dead thread under an id the system may hand out again.
constexpr DWORD kCreateSuspended = CREATE_SUSPENDED;

void FinishStart(HANDLE thread, DWORD threadId, DWORD callerFlags, TPreparedStart& prepared) {
    if (!thread) {
        const DWORD error = GetLastError();
        HeapFree(GetProcessHeap(), 0, prepared.block);
        SetLastError(error);
        return;
    }
    RecordThreadInfo(threadId, thread, nullptr, GetCurrentThreadId(),
                     reinterpret_cast<const void*>(prepared.creationAddress), prepared.className);
    if (!(callerFlags & kCreateSuspended)) ResumeThread(thread);
}

bool IsThisProcess(HANDLE process) {
    return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

// ---- the hooks ----------------------------------------------------------------------------

HANDLE WINAPI HookedCreateRemoteThreadEx(HANDLE process, SECURITY_ATTRIBUTES* security,
                                         SIZE_T stack, LPTHREAD_START_ROUTINE procedure,
                                         void* parameter, DWORD flags, void* attributes,
                                         DWORD* id) {
    if (!IsThisProcess(process))
        return realCreateRemoteThreadEx(process, security, stack, procedure, parameter, flags,
                                        attributes, id);
    int here = 0;
    TPreparedStart prepared = PrepareStart(procedure, parameter, &here);
    if (!prepared.block)
        return realCreateRemoteThreadEx(process, security, stack, procedure, parameter, flags,
                                        attributes, id);
    DWORD threadId = 0;
    HANDLE thread = realCreateRemoteThreadEx(process, security, stack, &ThreadWrapper,
                                             prepared.block, flags | kCreateSuspended, attributes,
                                             &threadId);
    FinishStart(thread, threadId, flags, prepared);
    if (id) *id = threadId;
    return thread;
}

HANDLE WINAPI HookedCreateRemoteThread(HANDLE process, SECURITY_ATTRIBUTES* security, SIZE_T stack,
                                       LPTHREAD_START_ROUTINE procedure, void* parameter,
                                       DWORD flags, DWORD* id) {
    if (!IsThisProcess(process))
        return realCreateRemoteThread(process, security, stack, procedure, parameter, flags, id);
    int here = 0;
    TPreparedStart prepared = PrepareStart(procedure, parameter, &here);
    if (!prepared.block)
        return realCreateRemoteThread(process, security, stack, procedure, parameter, flags, id);
    DWORD threadId = 0;
    HANDLE thread = realCreateRemoteThread(process, security, stack, &ThreadWrapper, prepared.block,
                                           flags | kCreateSuspended, &threadId);
    FinishStart(thread, threadId, flags, prepared);
    if (id) *id = threadId;
    return thread;
}

HANDLE WINAPI HookedCreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stack,
                                 LPTHREAD_START_ROUTINE procedure, void* parameter, DWORD flags,
                                 DWORD* id) {
    int here = 0;
    TPreparedStart prepared = PrepareStart(procedure, parameter, &here);
    if (!prepared.block) return realCreateThread(security, stack, procedure, parameter, flags, id);
    DWORD threadId = 0;
    HANDLE thread = realCreateThread(security, stack, &ThreadWrapper, prepared.block,
                                     flags | kCreateSuspended, &threadId);
    FinishStart(thread, threadId, flags, prepared);
    if (id) *id = threadId;
    return thread;
}

BOOL WINAPI HookedQueueUserWorkItem(LPTHREAD_START_ROUTINE procedure, void* parameter,
                                    ULONG flags) {
    int here = 0;
    const uint32_t creationAddress = SearchCreator(&here);
    auto* block = static_cast<TWorkBlock*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TWorkBlock)));
    if (!block) return realQueueUserWorkItem(procedure, parameter, flags);
    *block = {procedure, parameter, GetCurrentThreadId(), creationAddress};
    const BOOL queued = realQueueUserWorkItem(&WorkItemWrapper, block, flags);
    if (!queued) {
        const DWORD error = GetLastError();
        HeapFree(GetProcessHeap(), 0, block);
        SetLastError(error);
    }
    return queued;
}

// ---- installation -------------------------------------------------------------------------

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t Export(HMODULE module, const char* name) {
    return module ? Address(reinterpret_cast<const void*>(GetProcAddress(module, name))) : 0;
}

void AddStarter(TStarters& into, uint32_t entry) {
    if (!entry || into.count == kMaxStarters) return;
    if (std::find(into.entries, into.entries + into.count, entry) != into.entries + into.count)
        return;
    into.entries[into.count++] = entry;
    X86::TProcessCode code;
    const X86::TFunctionInfo info = X86::AnalyseFunction(code.Source(), entry, false, {});
    for (const X86::TCodeArea& area : info.areas) {
        if (!area.Followed() || area.IsBlock() || into.areaCount == kMaxStarterAreas) continue;
        into.areas[into.areaCount++] = {area.start, area.end + 1};
    }
}

struct TSystemModules {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    bool IsSystem(HMODULE module) const {
        return module == kernel32 || module == kernelbase || module == ntdll;
    }
};

std::vector<uint32_t> ExportsOf(const TSystemModules& system, const char* name) {
    std::vector<uint32_t> found;
    for (HMODULE module : {system.kernel32, system.kernelbase})
        if (const uint32_t address = Export(module, name)) found.push_back(address);
    return found;
}

void CollectStarters(const TSystemModules& system, TStarters& into) {
    into.count = 0;
    into.areaCount = 0;
    for (const char* name :
         {"CreateThread", "CreateRemoteThread", "CreateRemoteThreadEx", "QueueUserWorkItem"})
        for (uint32_t entry : ExportsOf(system, name))
            AddStarter(into, entry);
    for (const char* library : {"msvcrt.dll", "ucrtbase.dll"}) {
        const HMODULE crt = GetModuleHandleA(library);
        AddStarter(into, Export(crt, "_beginthreadex"));
        AddStarter(into, Export(crt, "_beginthread"));
    }
    AddStarter(into, Address(reinterpret_cast<const void*>(&pthread_create)));
    AddStarter(into, Address(reinterpret_cast<const void*>(&QvStdThreadStart)));
    AddStarter(into, Address(fw::TThread::StartRoutine()));
    for (const void* hook : {reinterpret_cast<const void*>(&HookedCreateRemoteThreadEx),
                             reinterpret_cast<const void*>(&HookedCreateRemoteThread),
                             reinterpret_cast<const void*>(&HookedCreateThread),
                             reinterpret_cast<const void*>(&HookedQueueUserWorkItem)})
        AddStarter(into, Address(hook));
}

// The published starters, decoded here first when nobody has yet; null without memory.
const TStarters* Starters() {
    if (const TStarters* known = published.load(std::memory_order_acquire)) return known;
    auto* mine = static_cast<TStarters*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TStarters)));
    if (!mine) return nullptr;
    CollectStarters(TSystemModules(), *mine);
    const TStarters* earlier = nullptr;
    if (published.compare_exchange_strong(earlier, mine, std::memory_order_acq_rel)) return mine;
    HeapFree(GetProcessHeap(), 0, mine); // another thread was quicker: the same result
    return earlier;
}

// Route 1: from the export of CreateThread through at most three jump stubs to the routine that
// calls CreateRemoteThreadEx or CreateRemoteThread relatively.
bool PatchCallInsideCreateThread(const TSystemModules& system) {
    const std::vector<uint32_t> ex = ExportsOf(system, "CreateRemoteThreadEx");
    const std::vector<uint32_t> plain = ExportsOf(system, "CreateRemoteThread");
    uint32_t entry = Export(system.kernel32, "CreateThread");
    for (int hop = 0; entry && hop < 4; ++hop) {
        X86::TProcessCode code;
        const X86::TFunctionInfo info = X86::AnalyseFunction(code.Source(), entry, false, {});
        if (!info.valid) return false;
        uint32_t next = 0;
        size_t calls = 0;
        for (const X86::TFarCall& leaving : info.farCalls) {
            calls += leaving.isCall;
            const bool toEx = std::count(ex.begin(), ex.end(), leaving.target) > 0;
            const bool toPlain = std::count(plain.begin(), plain.end(), leaving.target) > 0;
            if (leaving.isCall && leaving.relativeTarget && (toEx || toPlain) &&
                leaving.operandLocation) {
                auto* operand = reinterpret_cast<uint32_t*>(leaving.operandLocation);
                const uint32_t callee = leaving.operandLocation + 4 + *operand;
                const void* hook = toEx ? reinterpret_cast<const void*>(&HookedCreateRemoteThreadEx)
                                        : reinterpret_cast<const void*>(&HookedCreateRemoteThread);
                if (toEx)
                    realCreateRemoteThreadEx = reinterpret_cast<TCreateRemoteThreadEx>(callee);
                else
                    realCreateRemoteThread = reinterpret_cast<TCreateRemoteThread>(callee);
                return RedirectRelativeCall(operand, Address(hook), patches);
            }
            if (!leaving.isCall) next = leaving.target;
        }
        entry = calls == 0 && info.farCalls.size() == 1 ? next : 0; // a stub: follow its jump
    }
    return false;
}

size_t RedirectInAllModules(const TSystemModules& system, const std::vector<uint32_t>& targets,
                            const void* hook) {
    size_t redirected = 0;
    if (targets.empty()) return 0;
    for (const TLoadedModule& module : LoadedModules())
        if (!system.IsSystem(module.module))
            redirected += RedirectImports(module.module, targets, Address(hook), patches);
    return redirected;
}

} // namespace

namespace {

// Room below the faulting frames that the ordinary report path may take (it formats texts and
// waits for the handling thread); with less, only the stack-overflow path (static storage) fits.
constexpr uint32_t kReportRoom = 64 * 1024;
// Left free just below the fault's stack pointer.
constexpr uint32_t kBelowFaultGap = 64;

struct TLoweredReport {
    const TThreadExceptionReport* report;
    bool overflowPath;
    bool reported;
};

void ReportOnLoweredStack(void* raw) {
    auto* lowered = static_cast<TLoweredReport*>(raw);
    const TThreadExceptionReport& report = *lowered->report;
    if (lowered->overflowPath) {
        lowered->reported = ReportStackOverflow(*report.record, *report.context, report.source,
                                                report.mayContinue);
        return;
    }
    ReportThreadException(report); // swallows every exception of the sink
    lowered->reported = true;
}

// A structured exception caught by the wrapper: the frames of the thread procedure that faulted
// are abandoned but still lie between the fault's stack pointer and the wrapper's frame. The
// report (and the walk of this thread from the fault's registers, which the handling thread does
// meanwhile) needs them as they were, so it runs on the stack below the fault's stack pointer,
// where the exception was dispatched, instead of over them. After a stack overflow only the
// static-storage report fits down there. False when the fault's stack pointer is not on this
// thread's stack or the report could not be made there: the caller reports as before. Inlined,
// so that nothing but the call of QvCallOnStack writes below the wrapper's frame.
__attribute__((always_inline)) inline bool ReportBelowFault(const TThreadExceptionReport& report) {
    uint32_t stackBase = 0, reservationBase = 0;
    asm("movl %%fs:4, %0" : "=r"(stackBase));         // NT_TIB.StackBase
    asm("movl %%fs:0xE0C, %0" : "=r"(reservationBase)); // TEB.DeallocationStack
    const uint32_t here = Address(__builtin_frame_address(0));
    const uint32_t faultStack = report.context->Esp;
    if (faultStack >= here || faultStack >= stackBase || faultStack <= reservationBase) return false;
    const bool overflow = report.record->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    const uint32_t room = faultStack - reservationBase;
    if (room < kBelowFaultGap + 4096) return false;
    TLoweredReport lowered{&report, overflow || room < kReportRoom, false};
    if (lowered.overflowPath && !overflow) return false;
    QvCallOnStack(&ReportOnLoweredStack, &lowered, faultStack - kBelowFaultGap);
    return lowered.reported;
}

} // namespace

DWORD RunThreadProcedure(LPTHREAD_START_ROUTINE procedure, void* argument, uint8_t source,
                         void* relatedObject) {
    TGuardedCall call{procedure, argument, 0, nullptr};
    TCaughtException caught;
    CallInExceptionFrame(&CallCatching, &call, caught);
    if (!caught.caught && !call.error) return call.result;
    TThreadExceptionReport report;
    report.source = source;
    report.threadId = GetCurrentThreadId();
    report.relatedObject = relatedObject;
    if (caught.caught) {
        report.exceptionAddress = Address(caught.record.ExceptionAddress);
        report.record = &caught.record;
        report.context = &caught.context;
        if (ReportBelowFault(report)) return kFailedThreadExitCode;
    } else {
        report.exceptionAddress = LastThrowAddress();
        report.cppException = call.error;
    }
    ReportThreadException(report);
    return kFailedThreadExitCode;
}

void PrepareThreadStarters() {
    Starters();
}

bool InstallThreadHooks(const TThreadHookOptions& options) {
    AcquireSRWLockExclusive(&stateLock);
    if (route == TThreadHookRoute::None && ThreadInfoBufferOpen()) {
        const TSystemModules system;
        WatchModules();
        TakeImages();
        if (!options.importsOnly && PatchCallInsideCreateThread(system)) {
            route = TThreadHookRoute::RelativeCall;
        } else {
            realCreateThread = reinterpret_cast<TCreateThread>(
                reinterpret_cast<void*>(GetProcAddress(system.kernel32, "CreateThread")));
            if (realCreateThread &&
                RedirectInAllModules(system, ExportsOf(system, "CreateThread"),
                                     reinterpret_cast<const void*>(&HookedCreateThread)) > 0)
                route = TThreadHookRoute::Imports;
        }
        if (route == TThreadHookRoute::None) StopWatchingModules();
        if (route != TThreadHookRoute::None) {
            realQueueUserWorkItem = reinterpret_cast<TQueueUserWorkItem>(
                reinterpret_cast<void*>(GetProcAddress(system.kernel32, "QueueUserWorkItem")));
            if (realQueueUserWorkItem)
                RedirectInAllModules(system, ExportsOf(system, "QueueUserWorkItem"),
                                     reinterpret_cast<const void*>(&HookedQueueUserWorkItem));
            fw::TThread::SetExceptionHooks(&OnExecuteException, &OnSynchronizeException);
        }
    }
    const bool installed = route != TThreadHookRoute::None;
    ReleaseSRWLockExclusive(&stateLock);
    return installed;
}

void RemoveThreadHooks() {
    AcquireSRWLockExclusive(&stateLock);
    if (route != TThreadHookRoute::None) {
        fw::TThread::SetExceptionHooks(nullptr, nullptr);
        UndoPatches(patches);
        StopWatchingModules();
        route = TThreadHookRoute::None;
    }
    ReleaseSRWLockExclusive(&stateLock);
}

TThreadHookRoute InstalledThreadHookRoute() {
    AcquireSRWLockShared(&stateLock);
    const TThreadHookRoute installed = route;
    ReleaseSRWLockShared(&stateLock);
    return installed;
}

std::vector<TCodePatch> ThreadHookPatches() {
    AcquireSRWLockShared(&stateLock);
    std::vector<TCodePatch> copy = patches;
    ReleaseSRWLockShared(&stateLock);
    return copy;
}

} // namespace qv
