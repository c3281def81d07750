// Calls through a null function pointer: eip is 0, the caller's return address is on top of
// the stack.
//
// @class    EAccessViolation
// Wine reports the fault as a write of address 0.
// @message  Access violation at address 00000000*. * of address 00000000.
// @chain    CallThroughNull main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

void (*volatile nothing)() = nullptr;

QV_CASE_ROUTINE void CallThroughNull() {
    nothing();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    CallThroughNull();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
