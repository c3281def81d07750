// x87 division by zero with the zero-divide exception unmasked in the control word; the FWAIT
// right after the division delivers it (0xC000008E).
//
// @class    EZeroDivide
// @message  Floating point division by zero.
// @routine  Divide
// @chain    Divide main
// @thread   main thread
// @exit     1
// @timeout  60
// @xfail    the reporter's own handler runs with the program's unmasked x87 control word: its floating-point code faults again (InSystemModule) until the stack overflows, and the report is an EStackOverflow there
#include "tests/crashes/cases/CrashCase.h"

volatile double zero = 0.0;

QV_CASE_ROUTINE double Divide(double value) {
    unsigned short control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    control = static_cast<unsigned short>(control & ~0x0004); // ZM: zero-divide unmasked
    asm volatile("fldcw %0" ::"m"(control));
    double result = 0.0;
    asm volatile("fldl %1\n\tfdivl %2\n\tfwait\n\tfstpl %0" : "=m"(result) : "m"(value), "m"(zero)); // @fault
    return result;
}

int main() {
    StartCaseReporter();
    const double result = Divide(1.0);
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived + static_cast<int>(result * 0);
}
