// Runs every ground-truth scenario (TruthScenarios.h) on a thread of its own, stops it at a
// fault (walked inside a vectored exception handler with the fault's registers) or paused
// (walked from this thread), and compares what the stack walker and dbghelp's StackWalk64 show
// with the known chain. Prints each trace and one RESULT line per walk:
//   RESULT build=O2 scenario=plain launch=CreateThread mode=fault tool=walker hide=0
//          expected=6 found=6 false=0 exact=1 foreign=0
// expected: routines of the chain; found: those shown; false: frames of this program shown
// above the chain's start routine that are not on the chain; exact: the program's frames,
// repeated names joined, are the chain in order; foreign: frames of other modules shown above
// the start routine (the system DLL frames of callbacks and waits, not judged).
// The measuring script (measure-truth) sums them up and checks the limits.
#include "crashreport/diagnostics/debuginfo/Demangle.h"
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"
#include "crashreport/diagnostics/stackwalk/win/StackWalkWin.h"
#include "tests/diagnostics/stackwalk/truth/TruthScenarios.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifndef QV_TRUTH_BUILD
#define QV_TRUTH_BUILD "?"
#endif

namespace truth {

struct TFrame {
    std::string module;
    std::string name;
    uint32_t address = 0;
};

struct TCapture {
    std::vector<TFrame> walker[2]; // HideUglyItems off, on
    std::string text[2];
    std::vector<TFrame> dbghelp;
};

namespace {

const TScenario* current = nullptr;
DWORD scenarioThreadId = 0;
HANDLE scenarioThread = nullptr;
HANDLE readyEvent = nullptr, releaseEvent = nullptr, doneEvent = nullptr;
TCapture capture;
std::string programName;

std::string ModuleName(uint32_t address) {
    HMODULE module = nullptr;
    std::string file;
    if (!qv::ModuleOfAddress(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), module,
                             file))
        return "???";
    const size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::vector<TFrame> Frames(const qv::diag::TStackTrace& trace) {
    std::vector<TFrame> frames;
    for (const qv::diag::TStackItem& item : trace)
        frames.push_back({item.moduleName, item.functionName, item.address});
    return frames;
}

void WalkWithWalker(HANDLE thread, const CONTEXT& context, bool fault) {
    for (int hide = 0; hide < 2; ++hide) {
        qv::diag::TStackWalkOptions options;
        options.hideUglyItems = hide != 0;
        const qv::diag::TStackWalkResult result =
            qv::diag::WalkThreadContext(thread, context, 0, fault, options);
        capture.walker[hide] = Frames(result.trace);
        capture.text[hide] = result.text;
    }
}

// StackWalk64 with dbghelp's own module and function-table callbacks; return addresses are
// named by the routine holding address - 1, like the walker's.
void WalkWithDbghelp(HANDLE thread, CONTEXT context) {
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = context.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Esp;
    frame.AddrStack.Mode = AddrModeFlat;
    capture.dbghelp.clear();
    for (int i = 0; i < 256; ++i) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), thread, &frame, &context,
                         nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            break;
        const uint32_t pc = static_cast<uint32_t>(frame.AddrPC.Offset);
        if (pc == 0) break;
        const uint32_t lookup = i == 0 ? pc : pc - 1;
        TFrame out;
        out.address = lookup;
        out.module = ModuleName(lookup);
        std::string file, unit, name;
        int32_t line = 0;
        qv::diag::TAddress start = 0;
        if (qv::diag::DescribeAddress(lookup, file, unit, line, start, name)) {
            std::string demangledUnit;
            out.name = qv::diag::DemangleSymbol(name, demangledUnit);
        }
        capture.dbghelp.push_back(out);
    }
}

LONG CALLBACK FaultHandler(EXCEPTION_POINTERS* pointers);

// Where the faulting scenario thread continues after its walk.
void FinishScenarioThread() {
    SetEvent(doneEvent);
    ExitThread(0);
}

LONG CALLBACK FaultHandler(EXCEPTION_POINTERS* pointers) {
    if (GetCurrentThreadId() != scenarioThreadId ||
        pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    WalkWithWalker(GetCurrentThread(), *pointers->ContextRecord, true);
    WalkWithDbghelp(GetCurrentThread(), *pointers->ContextRecord);
    pointers->ContextRecord->Eip =
        static_cast<DWORD>(reinterpret_cast<uintptr_t>(&FinishScenarioThread));
    return EXCEPTION_CONTINUE_EXECUTION;
}

void RunScenario() {
    scenarioThread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    scenarioThreadId = GetCurrentThreadId();
    SetEvent(readyEvent);
    WaitForSingleObject(releaseEvent, INFINITE);
    current->start(1);
    SetEvent(doneEvent);
}

DWORD WINAPI ScenarioThread(void*) {
    RunScenario();
    return 0;
}

} // namespace

// The paused stop: the driver walks this thread while it waits here.
__attribute__((noipa)) void PauseHook() {
    SetEvent(readyEvent);
    WaitForSingleObject(releaseEvent, INFINITE);
}

namespace {

struct TScore {
    int expected = 0, found = 0, falseFrames = 0, foreign = 0;
    bool exact = false;
};

// The chain entry that name matches ("a|b" matches a and b); -1 none.
int EntryOf(const std::vector<std::string>& chain, const std::string& name) {
    for (size_t i = 0; i < chain.size(); ++i) {
        size_t from = 0;
        for (;;) {
            const size_t bar = chain[i].find('|', from);
            if (chain[i].compare(from, bar == std::string::npos ? std::string::npos : bar - from,
                                 name) == 0)
                return static_cast<int>(i);
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
    }
    return -1;
}

TScore Score(const std::vector<TFrame>& frames, const std::vector<std::string>& chain) {
    TScore score;
    score.expected = static_cast<int>(chain.size());
    std::vector<int> entries; // the chain entries of the program's frames, repeats joined
    for (const TFrame& frame : frames) {
        if (frame.module != programName) {
            ++score.foreign;
            continue;
        }
        const int entry = EntryOf(chain, frame.name);
        if (entry < 0) {
            ++score.falseFrames;
            continue;
        }
        if (entries.empty() || entries.back() != entry) entries.push_back(entry);
        if (entry + 1 == score.expected) break; // the start routine: below it is not judged
    }
    std::vector<bool> seen(chain.size());
    for (int entry : entries)
        seen[static_cast<size_t>(entry)] = true;
    for (bool s : seen)
        score.found += s ? 1 : 0;
    score.exact = entries.size() == chain.size() && score.falseFrames == 0;
    for (size_t i = 0; score.exact && i < entries.size(); ++i)
        score.exact = entries[i] == static_cast<int>(i);
    return score;
}

void Report(const char* launch, const char* mode, const char* tool, int hide,
            const std::vector<TFrame>& frames, const std::vector<std::string>& chain) {
    const TScore s = Score(frames, chain);
    std::printf("RESULT build=%s scenario=%s launch=%s mode=%s tool=%s hide=%d expected=%d "
                "found=%d false=%d exact=%d foreign=%d reached=%d\n",
                QV_TRUTH_BUILD, current->name, launch, mode, tool, hide, s.expected, s.found,
                s.falseFrames, s.exact ? 1 : 0, s.foreign, reached ? 1 : 0);
}

void Run(const TScenario& scenario, bool fault, bool stdThread) {
    current = &scenario;
    capture = TCapture{};
    stopHook = fault ? nullptr : &PauseHook;
    reached = false;
    HANDLE created = nullptr;
    if (stdThread)
        std::thread(&RunScenario).detach();
    else
        created = CreateThread(nullptr, 0, &ScenarioThread, nullptr, 0, nullptr);
    WaitForSingleObject(readyEvent, INFINITE); // the thread is running
    SetEvent(releaseEvent);
    if (fault) {
        WaitForSingleObject(doneEvent, 30000);
    } else {
        if (WaitForSingleObject(readyEvent, 30000) == WAIT_OBJECT_0) { // in PauseHook
            Sleep(200); // it signalled before waiting: let it reach the wait
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            SuspendThread(scenarioThread);
            GetThreadContext(scenarioThread, &context);
            ResumeThread(scenarioThread); // it waits for the release event
            WalkWithWalker(scenarioThread, context, false);
            WalkWithDbghelp(scenarioThread, context);
        }
        SetEvent(releaseEvent);
        WaitForSingleObject(doneEvent, 30000);
    }
    WaitForSingleObject(scenarioThread, 30000);
    CloseHandle(scenarioThread);
    if (created) CloseHandle(created);

    const char* launch = stdThread ? "std::thread" : "CreateThread";
    const char* mode = fault ? "fault" : "pause";
    std::vector<std::string> chain = scenario.chain;
    if (!fault) chain.insert(chain.begin(), "truth.PauseHook");
    std::printf("== %s %s %s %s\n", QV_TRUTH_BUILD, scenario.name, launch, mode);
    for (int hide = 0; hide < 2; ++hide)
        std::printf("-- walker, HideUglyItems %s\n%s\n", hide ? "on" : "off",
                    capture.text[hide].c_str());
    std::printf("-- StackWalk64\n");
    for (const TFrame& frame : capture.dbghelp)
        std::printf("%08X %s %s\n", frame.address, frame.module.c_str(), frame.name.c_str());
    for (int hide = 0; hide < 2; ++hide)
        Report(launch, mode, "walker", hide, capture.walker[hide], chain);
    Report(launch, mode, "StackWalk64", 0, capture.dbghelp, chain);
    std::fflush(stdout);
}

} // namespace
} // namespace truth

int main() {
    using namespace truth;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    programName = path;
    programName = programName.substr(programName.find_last_of("\\/") + 1);
    // Auto-reset: each signal lets exactly one wait through.
    readyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    releaseEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    doneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A window of our own, so that EnumWindows has one to call back for.
    CreateWindowA("STATIC", "truth", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SymSetOptions(SYMOPT_DEFERRED_LOADS);
    SymInitialize(GetCurrentProcess(), nullptr, TRUE);
    AddVectoredExceptionHandler(1, &FaultHandler);
    size_t count = 0;
    const TScenario* scenarios = Scenarios(count);
    for (size_t i = 0; i < count; ++i)
        for (bool fault : {true, false})
            Run(scenarios[i], fault, false);
    for (bool fault : {true, false})
        Run(scenarios[0], fault, true); // a thread started by std::thread
    SymCleanup(GetCurrentProcess());
    return 0;
}
