// x87 division by zero with the zero-divide exception unmasked in the control word; the FWAIT
// right after the division delivers it (0xC000008E). The exception address is the division,
// eip the FWAIT. The reporter's handlers run in their own default floating-point state: the
// pending exception must not be raised again in them.
//
// @class    EFloatZeroDivide
// @message  Floating point division by zero at address {fault}.
// @address  x87
// @routine  Divide
// @chain    Divide main
// @thread   main thread
// @exit     1
// @timeout  60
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
