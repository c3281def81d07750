// A C++ exception escapes a worker thread's procedure (CreateThread). The thread ends; the
// process goes on and main returns 0 after the worker.
//
// @class    std.runtime_error
// @message  the worker gave up.
// @routine  GiveUp
// @chain    GiveUp Worker
// @registers none
// @thread   thread created-by main thread
// @thread   main thread
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <stdexcept>

QV_CASE_ROUTINE void GiveUp() {
    throw std::runtime_error("the worker gave up"); // @fault
}

DWORD WINAPI Worker(void*) {
    GiveUp();
    QV_CASE_KEEP_FRAME();
    return 0;
}

int main() {
    StartCaseReporter();
    HANDLE worker = CreateThread(nullptr, 0, &Worker, nullptr, 0, nullptr);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    Sleep(500);
    return 0;
}
