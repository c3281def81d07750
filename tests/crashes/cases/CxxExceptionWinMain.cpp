// A C++ exception escapes WinMain: the run-time calls std::terminate, which the reporter hooks.
//
// @class    std.logic_error
// @message  nothing to do.
// @routine  Refuse
// @chain    Refuse WinMain
// @registers none
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <stdexcept>

QV_CASE_ROUTINE void Refuse() {
    throw std::logic_error("nothing to do"); // @fault
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    StartCaseReporter();
    Refuse();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
