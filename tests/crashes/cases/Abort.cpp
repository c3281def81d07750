// abort() two calls below main.
//
// @class    std.runtime_error
// @message  Runtime error: R6010 - abort() has been called.
// @routine  GiveUp
// @chain    GiveUp Middle main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <cstdlib>

QV_CASE_ROUTINE void GiveUp() {
    abort(); // @fault
}

QV_CASE_ROUTINE void Middle() {
    GiveUp();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    Middle();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
