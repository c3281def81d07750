// A C++ exception thrown and caught inside the program, with a hidden-exception handler
// registered: the end of the catch block reports it (hidden), the program goes on and returns 0.
//
// @class    std.invalid_argument
// @message  no such column.
// @routine  Lookup
// @chain    Lookup main
// @registers none
// @thread   main thread
// @exit     0
// @timeout  60
// @xfail    the hidden exception reaches the hidden-exception handler (called once, exit code 0) but no report is saved into the bug-report file
#include "tests/crashes/cases/CrashCase.h"
#include "crashreport/pipeline/ExceptionHandlers.h"

#include <stdexcept>

volatile int handlerCalls = 0;

void QV_STDCALL CountHidden(qv::IBvException*, bool&) {
    handlerCalls = handlerCalls + 1;
}

QV_CASE_ROUTINE void Lookup() {
    throw std::invalid_argument("no such column"); // @fault
}

int main() {
    StartCaseReporter();
    qv::AddHiddenExceptionHandler(&CountHidden, qv::kCallOnHandlingThread);
    try {
        Lookup();
        QV_CASE_KEEP_FRAME();
    } catch (const std::invalid_argument&) {
    }
    // The report is completed on the reporter's worker thread; give it time to be saved.
    for (int i = 0; i < 200 && handlerCalls == 0; ++i) {
        Sleep(50);
    }
    Sleep(1000);
    return handlerCalls == 1 ? 0 : kCaseSurvived;
}
