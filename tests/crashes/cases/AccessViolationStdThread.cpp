// Reads through a null pointer in a std::thread (the posix thread library's thread under the
// C++ run-time). The thread wrapper reports it and ends the thread; main joins it and returns 0.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  ThreadFault
// @chain    ThreadFault ThreadBody
// @thread   thread created-by main thread
// @thread   main thread
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <thread>

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE int ThreadFault() {
    return *nowhere; // @fault
}

QV_CASE_ROUTINE void ThreadBody() {
    caseSink = ThreadFault();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    std::thread worker(&ThreadBody);
    worker.join();
    return 0;
}
