// std::terminate called with no exception active, two calls below main.
//
// @class    std.runtime_error
// @message  Runtime error: terminate called without an active exception.
// @routine  GiveUp
// @chain    GiveUp Middle main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <exception>

QV_CASE_ROUTINE void GiveUp() {
    std::terminate(); // @fault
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
