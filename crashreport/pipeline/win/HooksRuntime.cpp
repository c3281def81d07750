#include "crashreport/pipeline/win/HooksRuntime.h"

#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"
#include "crashreport/pipeline/ExceptionClasses.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/HandlingRequest.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/HooksLinkWrappers.h"
#include "crashreport/pipeline/win/PipelineThreadRecord.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace qv {

namespace {

std::atomic<bool> active{false};
std::terminate_handler previousTerminate = nullptr;
void (*previousAbort)(int) = SIG_DFL;

using TInvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                unsigned, uintptr_t);
using TSetInvalidParameterHandler = TInvalidParameterHandler(__cdecl*)(TInvalidParameterHandler);
TSetInvalidParameterHandler setInvalidParameterHandler = nullptr;
TInvalidParameterHandler previousInvalidParameter = nullptr;

// Set while this thread reports from a hook, so that the catch blocks of the reporting code do
// not report themselves as hidden exceptions.
thread_local bool reporting = false;

// The program's latest call of abort or std::terminate on this thread, noted by the call's
// wrapper for the handler the run-time calls next (the SIGABRT handler, the terminate handler).
thread_local TCallSite pendingCall{};
thread_local bool callPending = false;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Takes the noted call: true unless there is none or its caller's stack does not lie above the
// handler that asks (the call is still in progress on this thread, not one left behind by an
// escape from it).
bool TakePendingCall(const void* handlerFrame, TCallSite& site) {
    if (!callPending) return false;
    callPending = false;
    site = pendingCall;
    NT_TIB* tib = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    return site.StackPointer() > Address(handlerFrame) &&
           site.StackPointer() <= Address(tib->StackBase);
}

[[noreturn]] void EndThreadAfterReport() {
    ClearThreadInfo(GetCurrentThreadId());
    ExitThread(0);
}

void OnTerminate() {
    if (active.load()) {
        TReportingScope scope;
        if (std::exception_ptr current = std::current_exception()) {
            callPending = false; // the report starts at the throw
            const bool firstThread = GetCurrentThreadId() == FirstThreadId();
            TReportArguments arguments;
            arguments.object = current;
            arguments.source = kFromTopLevelConverted;
            arguments.mayContinue = !firstThread;
            ReportException(arguments);
            if (!firstThread) EndThreadAfterReport();
        } else {
            TCallSite site{};
            const bool called = TakePendingCall(__builtin_frame_address(0), site);
            ReportRuntimeError("terminate called without an active exception",
                               called ? &site : nullptr);
        }
    }
    std::abort();
}

void OnAbortSignal(int) {
    if (active.load()) {
        TCallSite site{};
        const bool called = TakePendingCall(__builtin_frame_address(0), site);
        ReportRuntimeError("R6010 - abort() has been called", called ? &site : nullptr);
    }
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                uintptr_t) {
    if (active.load()) ReportRuntimeError("invalid parameter passed to a C run-time function");
    std::abort();
}

// The marker message of an object that must not be reported as hidden: the one-character string
// of character 0, which what() shows as an empty C string.
bool MessageIsNulCharacter(const std::exception_ptr& object) {
    try {
        std::rethrow_exception(object);
    } catch (const std::exception& exception) {
        const char* text = exception.what();
        return text && text[0] == '\0';
    } catch (...) {
    }
    return false;
}

// The throwing thread's own memory as the candidate search needs it: guarded reads without a
// region snapshot (cheap enough for every throw), no names.
class TThrowStackEnvironment final : public diag::IStackWalkEnvironment {
public:
    X86::IMemoryReader& StackMemory() override { return code_.memory; }
    X86::TCodeSource Code() override { return code_.Source(); }
    std::string ModuleFileName(uint32_t) override { return {}; }
    const diag::TMapFile* DebugInfo(uint32_t) override { return nullptr; }
    uint32_t MainProgramBase() override { return 0; }

private:
    X86::TProcessCode code_;
};

// The raise hook's second half: the stack candidates at the throw, from the thrower's stack
// pointer to the thread's stack base, before unwinding and the catch block reuse that memory.
void PrepareRaiseStack(TThreadExceptionRecord& record) {
    if (reporting) return; // a throw inside the pipeline's own work
    TReportingScope scope;
    try {
        NT_TIB* tib = nullptr;
        asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
        const auto top = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tib->StackBase));
        if (record.raiseStackPointer == 0 || record.raiseStackPointer >= top) return;
        TThrowStackEnvironment environment;
        record.raisePreparedStack = diag::PackStackCandidates(diag::PrepareStackCandidates(
            environment, record.raiseFramePointer, top, record.raiseStackPointer, true, 0));
    } catch (...) {
        record.raisePreparedStack.clear();
    }
}

// The program's registers at its call as a context whose eip is the call instruction (found by
// decoding the calling routine, which the debug information delimits): what the program's
// state was just before the call, the report's first line and "cpu registers". False when the
// call cannot be located.
bool CallContext(const TCallSite& site, CONTEXT& context) {
    diag::TAddress start = 0, end = 0;
    std::string name;
    if (site.returnAddress < 2 || !diag::RoutineAt(site.returnAddress - 1, start, end, name))
        return false;
    X86::TProcessMemoryReader code;
    const uint32_t call = CallBefore(code, static_cast<uint32_t>(start),
                                     end > start ? static_cast<uint32_t>(end) : site.returnAddress,
                                     site.returnAddress);
    if (call == 0) return false;
    context = CONTEXT{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    context.Eip = call;
    context.Esp = site.StackPointer();
    context.Ebp = site.ebp;
    context.EFlags = site.eflags;
    context.Eax = site.eax;
    context.Ebx = site.ebx;
    context.Ecx = site.ecx;
    context.Edx = site.edx;
    context.Esi = site.esi;
    context.Edi = site.edi;
    uint32_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
    asm("movl %%cs, %0\n\tmovl %%ss, %1\n\tmovl %%ds, %2" : "=r"(cs), "=r"(ss), "=r"(ds));
    asm("movl %%es, %0\n\tmovl %%fs, %1\n\tmovl %%gs, %2" : "=r"(es), "=r"(fs), "=r"(gs));
    context.SegCs = cs;
    context.SegSs = ss;
    context.SegDs = ds;
    context.SegEs = es;
    context.SegFs = fs;
    context.SegGs = gs;
    return true;
}

} // namespace

TReportingScope::TReportingScope() : outer_(reporting) {
    reporting = true;
}

TReportingScope::~TReportingScope() {
    reporting = outer_;
}

bool HiddenCheckWanted() {
    return active.load() && !reporting && std::uncaught_exceptions() == 0;
}

void ReportRuntimeError(const std::string& detail, const TCallSite* site) {
    TReportingScope scope;
    TReportArguments arguments;
    try {
        std::string message = "Runtime error";
        if (!detail.empty()) message.append(": ").append(detail);
        arguments.object = std::make_exception_ptr(std::runtime_error(message));
    } catch (...) {
    }
    CONTEXT context;
    if (site && CallContext(*site, context)) {
        arguments.address = context.Eip;
        arguments.context = &context;
    } else if (site) {
        arguments.address = site->returnAddress;
    } else {
        arguments.address = Address(__builtin_return_address(0));
    }
    if (site) {
        arguments.framePointer = site->ebp;
        arguments.stackPointer = site->StackPointer();
    }
    arguments.source = kFromExitRuntimeError;
    arguments.mayContinue = false;
    ReportException(arguments);
}

void CheckHiddenException(const std::exception_ptr& object) {
    if (!active.load() || reporting || !object || OnHandlingThread()) return;
    TReportingScope scope;
    if (!HiddenExceptionHandlerExists()) return;
    TThreadExceptionRecord* record = ThreadExceptionRecord(false);
    if (record && record->reportedObject == object) {
        record->reportedObject = nullptr;
        ClearConvertedException();
        return;
    }
    if (MessageIsNulCharacter(object)) return;
    TReportArguments arguments;
    arguments.kind = kKindHidden;
    arguments.object = object;
    arguments.source = kFromHiddenException;
    arguments.mayContinue = true;
    ReportException(arguments);
    ClearConvertedException();
}

namespace {

void CheckEndOfCatch() {
    // A catch block that rethrows ends with the exception in flight again: not handled. The
    // check's own catch blocks end here too and are not checked (HiddenCheckWanted).
    if (!HiddenCheckWanted()) return;
    try {
        CheckHiddenException(std::current_exception());
    } catch (...) {
    }
}

// The wrappers of the run-time's error routines: a pure virtual call is reported here; abort and
// std::terminate only note their call for the handler the run-time calls next.
void OnRuntimeCall(TRuntimeCall call, const TCallSite& site) {
    if (call == TRuntimeCall::PureVirtual) {
        ReportRuntimeError("R6025 - pure virtual function call", &site);
    } else {
        pendingCall = site;
        callPending = true;
    }
}

} // namespace

void InstallRuntimeHooks() {
    if (active.exchange(true)) return;
    SetLinkWrapperHooks(&CheckEndOfCatch, &OnRuntimeCall);
    SetRaisePreparation(&PrepareRaiseStack);
    previousTerminate = std::set_terminate(&OnTerminate);
    previousAbort = std::signal(SIGABRT, &OnAbortSignal);
    if (HMODULE msvcrt = GetModuleHandleA("msvcrt.dll"))
        setInvalidParameterHandler = reinterpret_cast<TSetInvalidParameterHandler>(
            reinterpret_cast<void*>(GetProcAddress(msvcrt, "_set_invalid_parameter_handler")));
    if (setInvalidParameterHandler)
        previousInvalidParameter = setInvalidParameterHandler(&OnInvalidParameter);
}

void RemoveRuntimeHooks() {
    if (!active.exchange(false)) return;
    SetLinkWrapperHooks(nullptr, nullptr);
    SetRaisePreparation(nullptr);
    std::set_terminate(previousTerminate);
    std::signal(SIGABRT, previousAbort == SIG_ERR ? SIG_DFL : previousAbort);
    if (setInvalidParameterHandler) setInvalidParameterHandler(previousInvalidParameter);
}

} // namespace qv
