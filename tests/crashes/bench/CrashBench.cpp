// crash_bench.exe: the crash reporter's speed, one measurement per process (bench-crashes runs it
// many times and takes medians).
//
//   crash_bench.exe start      StartReporter's cost: prints "start us=<microseconds>
//                              committed=<bytes> installed=1 thread=<bytes>", the committed
//                              memory (private usage) it adds beyond the emergency reserve
//                              (measured with the reserve released), and for comparison what one
//                              idle thread with the handling thread's stack reservation commits
//                              on this system (Wine commits a thread's whole stack and more at
//                              once; Windows only the pages in use).
//   crash_bench.exe window [plain]
//                              a windowed program's start: StartReporter (not with "plain"),
//                              then the program's main window made (not shown); prints
//                              "window us=<microseconds> reporter=<0|1>". The first window of a
//                              process sets up the window system (under Wine: loading the display
//                              driver and connecting to the X server); with the reporter that
//                              happens in StartReporter (its message window), so the difference
//                              of the two is what the reporter adds to such a program's start.
//   crash_bench.exe fault N    N threads in all (N - 1 waiting workers and the main thread), then
//                              a read through a null pointer in the main thread; prints
//                              "saved ms=<milliseconds>" from the fault to the report saved in
//                              the bug-report file (the automatic save step, timed).
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/EmergencyReserve.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/Reporter.h"
#include "crashreport/pipeline/win/ReporterScope.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

LARGE_INTEGER faultTime{};
int* volatile nowhere = nullptr;
HANDLE workersReady = nullptr;
volatile LONG workersStarted = 0;
int workerCount = 0;

double MillisecondsSince(const LARGE_INTEGER& since) {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - since.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Committed private memory, summed over the address space by VirtualQuery (Wine's process
// memory counters do not follow commits).
long long PrivateUsage() {
    long long committed = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (uintptr_t at = 0x10000; VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region);
         at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            committed += static_cast<long long>(region.RegionSize);
    }
    return committed;
}

bool TimedSave(qv::IBvException* exception) {
    const bool saved =
        qv::WriteBugReportFile({}, {}, dynamic_cast<qv::TIBvException*>(exception), true);
    std::printf("saved ms=%.2f ok=%d\n", MillisecondsSince(faultTime), saved ? 1 : 0);
    std::fflush(stdout);
    return saved;
}

DWORD WINAPI Waiter(void*) {
    if (InterlockedIncrement(&workersStarted) == workerCount) SetEvent(workersReady);
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI Idle(void* ready) {
    SetEvent(static_cast<HANDLE>(ready));
    Sleep(INFINITE);
    return 0;
}

// What one idle thread with a 1 MB stack reservation (the handling thread's) commits.
long long IdleThreadCommit() {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const long long before = PrivateUsage();
    HANDLE thread = CreateThread(nullptr, 1024 * 1024, &Idle, ready,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return -1;
    WaitForSingleObject(ready, 30000);
    const long long added = PrivateUsage() - before;
    TerminateThread(thread, 0);
    CloseHandle(thread);
    CloseHandle(ready);
    return added;
}

int Start() {
    const long long before = PrivateUsage();
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    const bool installed = qv::StartReporter();
    const double ms = MillisecondsSince(start);
    // Beyond the emergency reserve: measured with the reserve given back (whether the system
    // counts its committed no-access regions or not).
    qv::ReleaseEmergencyReserve();
    const long long added = PrivateUsage() - before;
    qv::StopReporter();
    std::printf("start us=%.0f committed=%lld installed=%d thread=%lld\n", ms * 1000.0, added,
                installed ? 1 : 0, IdleThreadCommit());
    return installed ? 0 : 1;
}

int Window(bool withReporter) {
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    if (withReporter && !qv::StartReporter()) return 1;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CrashBenchMainWindow";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "crash_bench", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    const double ms = MillisecondsSince(start);
    if (!window) return 1;
    DestroyWindow(window);
    if (withReporter) qv::StopReporter();
    std::printf("window us=%.0f reporter=%d\n", ms * 1000.0, withReporter ? 1 : 0);
    return 0;
}

int Fault(int threads) {
    qv::SetReportSaveStep(&TimedSave);
    if (!qv::StartReporter()) return 1;
    workerCount = threads - 1;
    workersReady = CreateEvent(nullptr, TRUE, workerCount == 0, nullptr);
    for (int i = 0; i < workerCount; ++i)
        CloseHandle(CreateThread(nullptr, 0, &Waiter, nullptr, 0, nullptr));
    WaitForSingleObject(workersReady, 30000);
    QueryPerformanceCounter(&faultTime);
    return *nowhere;
}

} // namespace

int main(int argc, char** argv) {
    qv::JoinReportToPipeline();
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0) return Start();
    if (argc >= 2 && std::strcmp(argv[1], "window") == 0)
        return Window(!(argc >= 3 && std::strcmp(argv[2], "plain") == 0));
    if (argc >= 3 && std::strcmp(argv[1], "fault") == 0) return Fault(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: crash_bench start | window [plain] | fault THREADS\n");
    return 2;
}
