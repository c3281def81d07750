// int3 without a debugger (0x80000003).
//
// @class    EExternalException
// @message  External exception 80000003.
// @routine  StopHere
// @chain    StopHere main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

QV_CASE_ROUTINE void StopHere() {
    asm volatile("int3"); // @fault
}

int main() {
    StartCaseReporter();
    StopHere();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
