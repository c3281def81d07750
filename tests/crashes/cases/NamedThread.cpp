// A worker names itself through the debugger's naming exception (0x406D1388) and waits; the main
// thread then reads through a null pointer. The later report lists the worker by its name.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  ReadThroughNull
// @chain    ReadThroughNull main
// @thread   main thread
// @thread   Counter created-by main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;
HANDLE named = nullptr;

// The layout the naming exception carries (type 0x1000, name, thread id -1 = caller, flags).
struct TThreadNameInfo {
    DWORD type;
    const char* name;
    DWORD threadId;
    DWORD flags;
};

DWORD WINAPI Counter(void*) {
    TThreadNameInfo info{0x1000, "Counter", 0xFFFFFFFF, 0};
    RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    SetEvent(named);
    Sleep(INFINITE);
    return 0;
}

QV_CASE_ROUTINE int ReadThroughNull() {
    return *nowhere; // @fault
}

int main() {
    StartCaseReporter();
    named = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, &Counter, nullptr, 0, nullptr));
    WaitForSingleObject(named, 10000);
    caseSink = ReadThroughNull();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
