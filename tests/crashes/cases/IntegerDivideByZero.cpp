// Integer division by zero (idiv raises #DE, 0xC0000094).
//
// @class    EDivByZero
// @message  Integer division by zero at address {fault}.
// @routine  Divide
// @chain    Divide main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

volatile int dividend = 7;
volatile int divisor = 0;

QV_CASE_ROUTINE int Divide() {
    return dividend / divisor; // @fault
}

int main() {
    StartCaseReporter();
    caseSink = Divide();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
