// Unbounded recursion in a worker thread (CreateThread) until its stack's guard page is gone.
// The thread wrapper reports it and ends the thread; main waits for it and returns 0.
//
// @class    EStackOverflow
// @message  Stack overflow at address {fault}.
// @chain    Overflow Overflow Worker
// @thread   thread created-by main thread
// @thread   main thread
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

volatile int depthLimit = 0x7FFFFFFF;

QV_CASE_ROUTINE int Overflow(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    const int value = depth < depthLimit ? Overflow(depth + 1) : 0;
    QV_CASE_KEEP_FRAME();
    return value + frame[0];
}

DWORD WINAPI Worker(void*) {
    caseSink = Overflow(0);
    QV_CASE_KEEP_FRAME();
    return 0;
}

int main() {
    StartCaseReporter();
    HANDLE worker = CreateThread(nullptr, 0, &Worker, nullptr, 0, nullptr);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    return 0;
}
