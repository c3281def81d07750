#include "crashreport/pipeline/win/HooksRuntime.h"

#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/pipeline/ExceptionClasses.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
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

[[noreturn]] void EndThreadAfterReport() {
    ClearThreadInfo(GetCurrentThreadId());
    ExitThread(0);
}

void OnTerminate() {
    if (active.load()) {
        TReportingScope scope;
        if (std::exception_ptr current = std::current_exception()) {
            const bool firstThread = GetCurrentThreadId() == FirstThreadId();
            TReportArguments arguments;
            arguments.object = current;
            arguments.source = kFromTopLevelConverted;
            arguments.mayContinue = !firstThread;
            ReportException(arguments);
            if (!firstThread) EndThreadAfterReport();
        } else {
            ReportRuntimeError("terminate called without an active exception");
        }
    }
    std::abort();
}

void OnAbortSignal(int) {
    if (active.load()) ReportRuntimeError("R6010 - abort() has been called");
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

void ReportRuntimeError(const std::string& detail) {
    TReportingScope scope;
    const std::string message = detail.empty() ? "Runtime error" : "Runtime error: " + detail;
    TReportArguments arguments;
    try {
        arguments.object = std::make_exception_ptr(std::runtime_error(message));
    } catch (...) {
    }
    arguments.address =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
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

void ReportPureVirtualCall() {
    ReportRuntimeError("R6025 - pure virtual function call");
}

} // namespace

void InstallRuntimeHooks() {
    if (active.exchange(true)) return;
    SetLinkWrapperHooks(&CheckEndOfCatch, &ReportPureVirtualCall);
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
