// A C++ exception thrown and caught inside the program, with a hidden-exception handler
// registered that sets handled to false: the end of the catch block reports it (hidden), the
// handler lets it go on like a normal exception, so the automatic save writes it into the
// bug-report file; the program goes on after the catch and returns 0.
//
// @class    std.invalid_argument
// @message  no such column.
// @routine  Lookup
// @chain    Lookup main
// @registers none
// @thread   main thread
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"
#include "crashreport/pipeline/ExceptionHandlers.h"

#include <stdexcept>

volatile int handlerCalls = 0;

// Unhandled: the hidden exception continues through the pipeline like a normal one.
void QV_STDCALL CountHidden(qv::IBvException*, bool& handled) {
    handlerCalls = handlerCalls + 1;
    handled = false;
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
    // The entry returns once the exception is handled and the report saved.
    return handlerCalls == 1 ? 0 : kCaseSurvived;
}
