// ud2, the instruction defined to be invalid (0xC000001D).
//
// @class    EExternalException
// @message  External exception C000001D.
// @routine  ReachTheUnreachable
// @chain    ReachTheUnreachable main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

QV_CASE_ROUTINE void ReachTheUnreachable() {
    asm volatile("ud2"); // @fault
}

int main() {
    StartCaseReporter();
    ReachTheUnreachable();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
