// pipeline_case.exe CASE [FILE]: one process per case of the handling pipeline, for cases where
// the process must end (close, restart, a crash) or must start the reporter afresh. The handling
// observer prints what reached the handling thread as "seen ..." lines, the case prints its own
// checks as "check NAME ok" or "check NAME FAILED ..." lines; PipelineCasesTest.cpp runs each
// case under Wine and compares exit code and lines. Show configuration 4 (the settings of this
// program): nothing waits on a box.
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/PipelineAbort.h"
#include "crashreport/pipeline/ReportBuilder.h"
#include "crashreport/pipeline/win/CodePatch.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/Reporter.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/Restart.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThreadOpen.h"
#include "crashreport/pipeline/win/TraceProcess.h"
#include "framework/win/Application.h"
#include "framework/win/Forms.h"
#include "framework/win/Thread.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
void QvCaseFault();
extern char QvCaseFaultAt[];
}
// Reads through a null pointer at a known instruction.
asm(R"(
    .text
    .globl _QvCaseFault
    .globl _QvCaseFaultAt
_QvCaseFault:
    xorl %eax, %eax
_QvCaseFaultAt:
    movl (%eax), %eax
    ret
)");

namespace {

using namespace qv;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

void Check(const char* name, bool passed, const std::string& detail = {}) {
    if (passed)
        Line("check %s ok", name);
    else
        Line("check %s FAILED %s", name, detail.c_str());
}

std::atomic<int> seenCount{0};
std::atomic<int> concurrent{0};
std::atomic<int> maxConcurrent{0};
std::atomic<DWORD> observerSleepMs{0};
std::atomic<bool> reportInsideObserver{false};
std::atomic<bool> quitInsideObserver{false};
int throwLine = 0;
// A routine the stack prepared at the throw must show (null: not checked).
const char* expectedCaller = nullptr;

// The thread's line of an address (return addresses: the call's line, looked up at address - 1).
int LineOf(uint32_t address) {
    std::string module, unit, name;
    int32_t line = 0;
    diag::TAddress start = 0;
    diag::DescribeAddress(address - 1, module, unit, line, start, name);
    return line;
}

void Observe(const THandlingRequest& request, IBvException* exception) {
    const int now = ++concurrent;
    for (int seen = maxConcurrent.load();
         now > seen && !maxConcurrent.compare_exchange_weak(seen, now);) {
    }
    const TX86Context* context = exception->SavedContext();
    Line("seen source=%u kind=%u continue=%u address=%08X thread=%s context=%s eip=%08X "
         "class=%s line=%d related=%s",
         exception->Source(), exception->Kind(), exception->Continuable() ? 1u : 0u,
         exception->ExceptionAddress(),
         request.threadId == GetCurrentThreadId() ? "handling-self" : "other",
         context ? "yes" : "no", context ? context->eip : 0u, exception->ExceptionClass().c_str(),
         LineOf(exception->ExceptionAddress()), exception->RelatedObject() ? "yes" : "no");
    Line("message %s", exception->ExceptionMessage().c_str());
    if (auto* object = dynamic_cast<TIBvException*>(exception); object && expectedCaller) {
        // Count, then 5-byte items (confirmed flag, address): the stack at the throw.
        const std::vector<uint8_t>& packed = object->PreparedStack();
        bool caller = false;
        for (size_t at = 4; at + 5 <= packed.size(); at += 5) {
            uint32_t address = 0;
            std::memcpy(&address, &packed[at + 1], 4);
            std::string module, unit, name;
            int32_t line = 0;
            diag::TAddress start = 0;
            diag::DescribeAddress(address - 1, module, unit, line, start, name);
            caller = caller || name.find(expectedCaller) != std::string::npos;
        }
        Check("prepared-stack-at-throw", caller);
    }
    if (context && exception->ExceptionAddress() == Address(QvCaseFaultAt))
        Check("context-at-fault", context->eip == Address(QvCaseFaultAt) && context->eax == 0);
    if (reportInsideObserver.exchange(false)) {
        // An exception on the handling thread is ignored: this returns at once.
        TReportArguments inner;
        inner.object = std::make_exception_ptr(std::runtime_error("inside"));
        inner.source = kFromApplicationHandleException;
        ReportException(inner);
        Line("inner report returned");
    }
    if (quitInsideObserver.exchange(false)) {
        PostThreadMessageA(request.threadId, WM_QUIT, 7, 0);
        Sleep(300); // the main thread leaves its wait meanwhile
    }
    Sleep(observerSleepMs.load());
    ++seenCount;
    --concurrent;
}

void ReportFromHere(const char* text, TExceptionSource source = kFromApplicationHandleException) {
    TReportArguments arguments;
    arguments.object = std::make_exception_ptr(std::runtime_error(text));
    arguments.source = source;
    ReportException(arguments);
}

// ---- cases ------------------------------------------------------------------------------

int AccessViolationInMain(const char*) {
    QvCaseFault(); // source 14, may not continue: the pipeline closes the process (exit code 1)
    Line("not reached");
    return 0;
}

DWORD WINAPI FaultingThread(void*) {
    QvCaseFault();
    return 0;
}

int AccessViolationInThread(const char*) {
    HANDLE thread = CreateThread(nullptr, 0, &FaultingThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, 10000);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    Check("thread-exit-code", code == kFailedThreadExitCode);
    return 0;
}

__attribute__((noinline)) void Thrower() {
    // clang-format off
    throwLine = __LINE__; throw std::runtime_error("thrown in a thread");
    // clang-format on
}

int ThrowInThread(const char*) {
    std::thread thread([] { Thrower(); });
    thread.join();
    Line("throw-line %d", throwLine);
    return 0;
}

DWORD WINAPI ThrowingThread(void*) {
    Thrower();
    return 0;
}

int ThrowInThreadProcedure(const char*) {
    expectedCaller = "ThrowingThread";
    HANDLE thread = CreateThread(nullptr, 0, &ThrowingThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, 10000);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    Check("thread-exit-code", code == kFailedThreadExitCode);
    Line("throw-line %d", throwLine);
    return 0;
}

class TFailingThread : public fw::TThread {
protected:
    void Execute() override {
        try {
            Synchronize([] { throw std::runtime_error("synchronised method"); });
        } catch (const std::exception&) {
            // Thrown again here after the report on the main thread (source 10).
        }
        throw std::runtime_error("escaping Execute");
    }
};

int ThreadObject(const char*) {
    TFailingThread thread;
    thread.Start();
    thread.WaitFor();
    Check("fatal-exception-kept", static_cast<bool>(thread.FatalException()));
    return 0;
}

int ShowException(const char*) {
    fw::Application->ShowException(std::make_exception_ptr(std::runtime_error("shown")));
    return 0;
}

class TCaseForm : public fw::TForm {
public:
    using fw::TForm::TForm;

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_USER + 1) QvCaseFault();
        if (message == WM_USER + 2) Thrower();
        return fw::TForm::WndProc(message, wParam, lParam);
    }
};

void CALLBACK FaultingTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    QvCaseFault();
}

int WindowProcedures(const char*) {
    fw::TFormDesign design{"TCaseForm",
                           "Case",
                           fw::TBorderStyle::Single,
                           200,
                           100,
                           fw::TFormPosition::Default,
                           fw::TFontDesign{"MS Sans Serif", 8}};
    auto* form = new TCaseForm(fw::Application, design);
    SendMessageA(form->Handle(), WM_USER + 1, 0, 0);
    Line("after fault in window procedure");
    SendMessageA(form->Handle(), WM_USER + 2, 0, 0);
    Line("throw-line %d", throwLine);
    SetTimer(nullptr, 0, 1, &FaultingTimer);
    for (int i = 0; i < 50 && seenCount.load() < 3; ++i) {
        Sleep(10);
        fw::Application->ProcessMessages();
    }
    Line("after fault in timer procedure");
    delete form;
    return 0;
}

int UncaughtInMain(const char*) {
    Thrower(); // std::terminate with the exception: source 13, may not continue in main
    return 0;
}

int Abort(const char*) {
    std::abort();
}

// What a pure virtual call runs: the run-time's __cxa_pure_virtual (wrapped at link time like
// every reference to it from a vtable). Called directly, since an optimiser may remove a real
// pure call in a constructor (it is undefined behaviour).
extern "C" [[noreturn]] void __cxa_pure_virtual();

int PureVirtualCall(const char*) {
    __cxa_pure_virtual();
}

int TerminateWithoutException(const char*) {
    std::terminate();
}

std::atomic<int> hiddenSeen{0};
void QV_STDCALL HiddenHandler(IBvException* exception, bool& handled) {
    ++hiddenSeen;
    Line("hidden handler source=%u kind=%u", exception->Source(), exception->Kind());
    handled = true;
}

class TSilent : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

int Hidden(const char*) {
    AddHiddenExceptionHandler(&HiddenHandler, kCallOnHandlingThread);
    try {
        throw std::runtime_error("caught by the program");
    } catch (const std::exception&) {
    }
    Check("hidden-reported", hiddenSeen.load() == 1);
    try {
        throw TSilent();
    } catch (const std::exception&) {
    }
    Check("nul-message-not-reported", hiddenSeen.load() == 1);
    try {
        try {
            throw std::runtime_error("rethrown");
        } catch (...) {
            throw;
        }
    } catch (const std::exception&) {
    }
    Check("rethrow-reported-once", hiddenSeen.load() == 2);
    // A reported exception is not reported again when its catch block ends.
    try {
        throw std::runtime_error("reported, then caught");
    } catch (...) {
        TReportArguments arguments;
        arguments.object = std::current_exception();
        arguments.source = kFromApplicationHandleException;
        ReportException(arguments);
    }
    Check("reported-not-hidden-again", hiddenSeen.load() == 2 && seenCount.load() == 3);
    RemoveHiddenExceptionHandler(&HiddenHandler);
    return 0;
}

int ThreadNaming(const char*) {
    struct {
        DWORD type;
        const char* name;
        DWORD threadId;
        DWORD flags;
    } info{0x1000, "named by exception", static_cast<DWORD>(-1), 0};
    RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    TThreadInfo entry;
    const bool listed = ReadThreadInfo(GetCurrentThreadId(), entry);
    Check("thread-named", listed && entry.name == "named by exception", entry.name);
    Check("naming-not-reported", seenCount.load() == 0);
    return 0;
}

int OnHandlingThreadIgnored(const char*) {
    reportInsideObserver.store(true);
    ReportFromHere("outer");
    Check("one-report", seenCount.load() == 1);
    return 0;
}

int AbortException(const char*) {
    TReportArguments arguments;
    arguments.object = std::make_exception_ptr(EAbort());
    arguments.source = kFromApplicationHandleException;
    ReportException(arguments);
    Check("eabort-not-reported", seenCount.load() == 0);
    arguments.mayContinue = false;
    ReportException(arguments); // closes: exit code 1
    Line("not reached");
    return 0;
}

int QuitWhileWaiting(const char*) {
    quitInsideObserver.store(true);
    ReportFromHere("quit arrives");
    MSG message{};
    const bool quit = PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    Check("quit-posted-again", quit && message.wParam == 7);
    Sleep(500); // the handling thread finishes before the process ends
    return 0;
}

int AutoClose(const char*) {
    PrimarySettings()->SetAutoClose(1);
    ReportFromHere("closes at once");
    Line("not reached");
    return 0;
}

// AutoSend: when the report is complete the send action is fired first; unless a handler
// handles it, the installed send step starts the send and hands over the sending thread.
std::atomic<int> sendSteps{0};
std::atomic<int> sendActions{0};
std::atomic<bool> sendHadText{false};
std::atomic<bool> handleSendAction{false};

DWORD WINAPI StandInSender(void*) {
    return 0;
}

bool RecordSend(IBvException*, const char* reportText, void** threadHandle) {
    ++sendSteps;
    sendHadText = reportText != nullptr;
    // A stand-in for the sending thread; the exception object closes its handle.
    *threadHandle = CreateThread(nullptr, 0, &StandInSender, nullptr, 0, nullptr);
    return *threadHandle != nullptr;
}

void QV_STDCALL OnSendAction(TExceptionAction action, IBvException*, bool& handled) {
    if (action != kActionSendBugReport) return;
    ++sendActions;
    handled = handleSendAction.load();
}

// The automatic actions run when the report is complete, which may be after ReportException
// returned: wait for the count (at most five seconds).
bool WaitForCount(const std::atomic<int>& counter, int expected) {
    for (int i = 0; i < 500 && counter.load() < expected; ++i) Sleep(10);
    return counter.load() == expected;
}

int AutoSend(const char*) {
    PrimarySettings()->SetAutoSend(true);
    SetReportSendStep(&RecordSend);
    AddActionHandler(&OnSendAction, kCallOnHandlingThread);
    ReportFromHere("sent automatically");
    const bool first = WaitForCount(sendActions, 1) && WaitForCount(sendSteps, 1);
    Check("send-started", first && sendHadText.load(),
          std::to_string(sendActions.load()) + " " + std::to_string(sendSteps.load()));
    handleSendAction = true;
    ReportFromHere("sent by the program");
    const bool second = WaitForCount(sendActions, 2);
    Sleep(200); // a wrongly started send would show by now
    Check("handled-send-not-started", second && sendSteps.load() == 1,
          std::to_string(sendActions.load()) + " " + std::to_string(sendSteps.load()));
    SetReportSendStep(nullptr);
    RemoveActionHandler(&OnSendAction);
    return 0;
}

int AutoRestart(const char* file) {
    if (PipelineTimeRing().At(0) != 0) {
        // The restarted instance: the ring came with the hand-over, the old process has ended.
        FILE* out = std::fopen(file, "w");
        int entries = 0;
        for (size_t i = 0; i < ExceptionTimeRing::kCount; ++i)
            entries += PipelineTimeRing().At(i) != 0;
        std::fprintf(out, "restarted ring=%d\n", entries);
        std::fclose(out);
        return 0;
    }
    PrimarySettings()->SetAutoRestart(30);
    for (int i = 1; i <= 10; ++i) {
        Line("exception %d", i);
        ReportFromHere("counted");
    }
    Line("not reached");
    return 0;
}

int Serialised(const char*) {
    observerSleepMs.store(100);
    std::thread other([] { ReportFromHere("other thread", kFromThreadProcedure); });
    ReportFromHere("main thread");
    other.join();
    Check("one-at-a-time", seenCount.load() == 2 && maxConcurrent.load() == 1);
    return 0;
}

// A report builder whose text names the exception's message.
class TMessageBuilder final : public IReportBuilder {
public:
    void BuildFirstVersion(TIBvException&, IBvFields&, IBvFields&) override {}
    void CompleteReport(TIBvException&, IBvFields&, IBvFields&) override {}
    std::string AssembleText(TIBvException& exception, IBvFields&, IBvFields&) override {
        return "report of " + exception.ExceptionMessage();
    }
};

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return "(clipboard busy)";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(GlobalLock(data))) {
            text = bytes;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool EmptyTheClipboard() {
    if (!OpenClipboard(nullptr)) return false;
    const bool emptied = EmptyClipboard() != 0;
    CloseClipboard();
    return emptied;
}

// AutoClip: the complete report lands on the clipboard (read back as CF_TEXT); a report made
// with AutoClip off leaves the clipboard as it was.
int AutoClip(const char*) {
    static TMessageBuilder builder;
    SetReportBuilder(&builder);
    Check("clipboard-emptied", EmptyTheClipboard() && ClipboardText().empty());
    ReportFromHere("not copied");
    Sleep(200); // a wrong copy would show by now
    Check("off-leaves-clipboard", ClipboardText().empty(), ClipboardText());
    PrimarySettings()->SetAutoClip(true);
    ReportFromHere("copied");
    const std::string expected = "report of copied.";
    std::string got;
    for (int i = 0; i < 500 && (got = ClipboardText()) != expected; ++i)
        Sleep(10);
    Check("report-on-clipboard", got == expected, got);
    SetReportBuilder(nullptr);
    return 0;
}

// The loader lock (process environment block + 0xA0), held by another thread.
struct TLoaderLockHolder {
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI HoldLoaderLock(void* raw) {
    auto* holder = static_cast<TLoaderLockHolder*>(raw);
    uintptr_t peb = 0;
    asm volatile("movl %%fs:0x30, %0" : "=r"(peb));
    auto* loaderLock = *reinterpret_cast<CRITICAL_SECTION**>(peb + 0xA0);
    EnterCriticalSection(loaderLock);
    SetEvent(holder->held);
    WaitForSingleObject(holder->release, INFINITE);
    LeaveCriticalSection(loaderLock);
    return 0;
}

// StopReporter while another thread holds the loader lock: the handling thread, which could not
// end now (a thread's end waits for that lock), is neither waited for nor ended; only the pipe is
// closed, and the thread ends by itself once the lock is free.
int StopWhileBlocked(const char*) {
    ReportFromHere("before the block");
    HANDLE handling = OpenThreadById(SYNCHRONIZE | THREAD_QUERY_INFORMATION, HandlingThreadId());
    Check("handling-thread-opened", handling != nullptr);
    TLoaderLockHolder holder;
    HANDLE thread = CreateThread(nullptr, 0, &HoldLoaderLock, &holder, 0, nullptr);
    Check("lock-held", WaitForSingleObject(holder.held, 10000) == WAIT_OBJECT_0);
    StopReporter();
    Line("stopped while blocked");
    Check("handling-thread-forgotten", HandlingThreadId() == static_cast<DWORD>(-1));
    Check("handling-thread-not-ended", WaitForSingleObject(handling, 0) == WAIT_TIMEOUT);
    SetEvent(holder.release);
    Check("handling-thread-ends-itself", WaitForSingleObject(handling, 10000) == WAIT_OBJECT_0);
    WaitForSingleObject(thread, 10000);
    for (HANDLE handle : {handling, thread, holder.held, holder.release})
        CloseHandle(handle);
    return 0;
}

void AppendLine(const char* file, const std::string& line) {
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

size_t RingEntries() {
    size_t entries = 0;
    for (size_t i = 0; i < ExceptionTimeRing::kCount; ++i)
        entries += PipelineTimeRing().At(i) != 0;
    return entries;
}

// The restart hand-over with an old instance that lingers: "restart-old FILE" reports three
// exceptions, starts "restart-new FILE" as a restart does (suspended, hand-over block, resumed),
// waits half a second and appends "old ends" to FILE before it ends. The new instance's start-up
// waits for the old process, so its line ("new started ring=3") can only come after.
int RestartOld(const char* file) {
    for (int i = 0; i < 3; ++i)
        ReportFromHere("counted before the restart");
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string command = std::string("\"") + program + "\" restart-new \"" + file + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const bool created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    Check("new-instance-created", created);
    if (!created) return 0;
    Check("hand-over-written", HandOverRestartBlock(started));
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    Sleep(500); // the new instance starts meanwhile and must wait
    AppendLine(file, "old ends");
    Line("old ends");
    return 0;
}

int RestartNew(const char* file) {
    AppendLine(file, "new started ring=" + std::to_string(RingEntries()));
    return 0;
}

struct TWordCopy {
    uint32_t* location;
    uint32_t original;
};

int StartStopCycles(const char*) {
    for (int cycle = 1; cycle <= 2; ++cycle) {
        if (cycle == 2) {
            Check("restarted", StartReporter());
            SetHandlingObserver(&Observe);
        }
        std::vector<TWordCopy> words;
        for (const TCodePatch& patch : ReporterPatches())
            words.push_back({patch.location, patch.original});
        Line("cycle %d patches %u", cycle, static_cast<unsigned>(words.size()));
        Check("patched", !words.empty());
        ReportFromHere("in a cycle");
        StopReporter();
        bool restored = true;
        for (const TWordCopy& word : words)
            restored = restored && *word.location == word.original;
        Check("patches-undone", restored);
        Check("handling-thread-gone", HandlingThreadId() == static_cast<DWORD>(-1));
        Check("thread-hooks-gone", InstalledThreadHookRoute() == TThreadHookRoute::None);
        Check("no-patches-left", ReporterPatches().empty());
    }
    Check("two-reports", seenCount.load() == 2);
    return 0;
}

int FaultInDllMain(const char* dll) {
    HMODULE module = LoadLibraryA(dll); // the DLL faults in DllMain: exit code 1
    Line("loaded %p", static_cast<void*>(module));
    return 0;
}

__attribute__((noinline)) int Recurse(int depth) {
    if (depth < 0) return 0; // never: the depth only grows
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}

int StackOverflow(const char*) {
    Line("result %d", Recurse(0));
    return 0;
}

// A report builder standing in for the bug report: its text says what the snapshot was.
class TSnapshotBuilder final : public IReportBuilder {
public:
    void BuildFirstVersion(TIBvException&, IBvFields&, IBvFields&) override {}
    void CompleteReport(TIBvException& exception, IBvFields&, IBvFields&) override {
        kind_ = exception.Kind();
        tracing_ = TracingProcess();
        object_ = static_cast<bool>(exception.ExceptionObject());
        TThreadInfo info;
        handlingName_ = ReadThreadInfo(HandlingThreadId(), info) ? info.name : "?";
    }
    std::string AssembleText(TIBvException&, IBvFields&, IBvFields&) override {
        return "snapshot kind=" + std::to_string(kind_) + " tracing=" + std::to_string(tracing_) +
               " object=" + std::to_string(object_) + " handling=" + handlingName_ + " " +
               std::string(100, 'x');
    }

private:
    int kind_ = -1;
    bool tracing_ = false;
    bool object_ = true;
    std::string handlingName_;
};

// Waits (at most 60 s) while an outside program calls ostTraceProcess in this process.
int TraceHost(const char*) {
    static TSnapshotBuilder builder;
    SetReportBuilder(&builder);
    const std::string name = "QvTraceDone$" + std::to_string(GetCurrentProcessId());
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    Line("ready");
    WaitForSingleObject(done, 60000);
    CloseHandle(done);
    TThreadInfo info;
    Check("handling-thread-named-again",
          ReadThreadInfo(HandlingThreadId(), info) && info.name == "-", info.name);
    Check("tracing-ended", !TracingProcess());
    SetReportBuilder(nullptr);
    return 0;
}

LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
    Line("FAILED: a later filter replaced the reporter's");
    return EXCEPTION_EXECUTE_HANDLER;
}

// A later SetUnhandledExceptionFilter does not displace the reporter's filter, which then takes
// a fault inside a system module (the C library's strlen), where the vectored check stays out.
int FilterKept(const char*) {
    SetUnhandledExceptionFilter(&OtherFilter);
    const char* volatile nothing = nullptr;
    Line("length %u", static_cast<unsigned>(std::strlen(nothing)));
    return 0;
}

// Show configuration 3 in a console program: the message goes to standard error, no box.
int ConsoleShow(const char*) {
    PrimarySettings()->SetGnShowCfg(3);
    try {
        throw std::runtime_error("written to standard error");
    } catch (...) {
        TReportArguments arguments; // no object: the one being caught
        arguments.source = kFromApplicationHandleException;
        ReportException(arguments);
    }
    return 0;
}

// A C run-time function given an invalid parameter. Where msvcrt has
// _set_invalid_parameter_handler, it calls the reporter's handler, which reports a run-time error
// (source 11) and closes (exit code 1). Where it has not (Wine 8's msvcrt), no handler can be
// installed: the function returns EINVAL and the program goes on unreported. Called through
// msvcrt's export, as a program built against it calls it.
int InvalidParameter(const char*) {
    HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
    const bool settable = msvcrt && GetProcAddress(msvcrt, "_set_invalid_parameter_handler");
    using TCopy = int(__cdecl*)(char*, size_t, const char*);
    const auto copy = reinterpret_cast<TCopy>(
        msvcrt ? reinterpret_cast<void*>(GetProcAddress(msvcrt, "strcpy_s")) : nullptr);
    Line("handler settable %s", settable ? "yes" : "no");
    Check("strcpy_s-present", copy != nullptr);
    if (!copy) return 0;
    const int result = copy(nullptr, 0, "x");
    Check("returned-einval", !settable && result == EINVAL, std::to_string(result));
    return 0;
}

struct TCase {
    const char* name;
    int (*run)(const char* argument);
};

const TCase cases[] = {
    {"av-main", &AccessViolationInMain},
    {"av-thread", &AccessViolationInThread},
    {"throw-thread", &ThrowInThread},
    {"throw-proc", &ThrowInThreadProcedure},
    {"thread-object", &ThreadObject},
    {"show-exception", &ShowException},
    {"window", &WindowProcedures},
    {"uncaught-main", &UncaughtInMain},
    {"abort", &Abort},
    {"pure-virtual", &PureVirtualCall},
    {"terminate", &TerminateWithoutException},
    {"hidden", &Hidden},
    {"naming", &ThreadNaming},
    {"handling-thread", &OnHandlingThreadIgnored},
    {"eabort", &AbortException},
    {"quit", &QuitWhileWaiting},
    {"autoclose", &AutoClose},
    {"autosend", &AutoSend},
    {"autorestart", &AutoRestart},
    {"serial", &Serialised},
    {"cycle", &StartStopCycles},
    {"dllmain", &FaultInDllMain},
    {"stack-overflow", &StackOverflow},
    {"trace-host", &TraceHost},
    {"filter", &FilterKept},
    {"console-show", &ConsoleShow},
    {"invalid-parameter", &InvalidParameter},
    {"autoclip", &AutoClip},
    {"stop-blocked", &StopWhileBlocked},
    {"restart-old", &RestartOld},
    {"restart-new", &RestartNew},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pipeline_case CASE [ARGUMENT]\n");
        return 64;
    }
    for (const TCase& entry : cases) {
        if (std::strcmp(entry.name, argv[1]) != 0) continue;
        const bool started = StartReporter();
        Check("started", started);
        SetHandlingObserver(&Observe);
        const int result = entry.run(argc > 2 ? argv[2] : "");
        Line("seen total %d", seenCount.load());
        StopReporter();
        return result;
    }
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 64;
}
