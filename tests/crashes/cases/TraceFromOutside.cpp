// No fault: the program starts the reporter and three workers that name themselves through the
// debugger's naming exception (0x406D1388), then waits. The trace driver (drivers/Trace.cpp)
// started it, calls its export ostTraceProcess from outside through CreateRemoteThread with a
// buffer size, reads the snapshot from the shared memory "ostTraceProcessMap" and saves it as the
// bug-report file. The snapshot lists the threads by name (the handling thread among them while
// it is taken) and carries no exception; being of kind 1, its message is the freeze text.
//
// @driver   Trace
// @snapshot
// @message  The application seems to be frozen.
// @thread   main thread
// @thread   Loader created-by main thread
// @thread   Parser created-by main thread
// @thread   Writer created-by main thread
// @thread   HandleExceptionThread
// @threads  5
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <string>

HANDLE named = nullptr;
volatile LONG namedCount = 0;

// The layout the naming exception carries (type 0x1000, name, thread id -1 = caller, flags).
struct TThreadNameInfo {
    DWORD type;
    const char* name;
    DWORD threadId;
    DWORD flags;
};

DWORD WINAPI Worker(void* name) {
    TThreadNameInfo info{0x1000, static_cast<const char*>(name), 0xFFFFFFFF, 0};
    RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    if (InterlockedIncrement(&namedCount) == 3) SetEvent(named);
    Sleep(INFINITE);
    return 0;
}

// The driver's events for this process: "ready" (set here) and "done" (set by the driver).
HANDLE DriverEvent(const char* what) {
    const std::string name =
        std::string("QvCorpusTrace") + what + "$" + std::to_string(GetCurrentProcessId());
    return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

int main() {
    StartCaseReporter();
    named = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    static const char* const names[] = {"Loader", "Parser", "Writer"};
    for (const char* name : names)
        CloseHandle(CreateThread(nullptr, 0, &Worker, const_cast<char*>(name), 0, nullptr));
    WaitForSingleObject(named, 10000);
    HANDLE ready = DriverEvent("Ready"), done = DriverEvent("Done");
    if (!ready || !done) {
        std::fprintf(stderr, "not started by the trace driver\n");
        return kCaseSurvived;
    }
    SetEvent(ready);
    // The snapshot is taken while the workers wait; the driver says when it has read it.
    const bool finished = WaitForSingleObject(done, 50000) == WAIT_OBJECT_0;
    ExitProcess(finished ? 0 : kCaseSurvived); // the workers never end by themselves
}
