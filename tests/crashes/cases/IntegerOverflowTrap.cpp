// INTO after a signed overflow (0x7FFFFFFF + 1): the overflow trap, 0xC0000095. INTO is valid
// only in 32-bit code; the trap leaves eip after the instruction (at -O2 on the next line), and
// the report names the INTO itself, in the address and in eip.
//
// @class    EIntOverflow
// @message  Integer overflow at address {fault}.
// @routine  Overflow
// @chain    Overflow main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

QV_CASE_ROUTINE int Overflow(int value) {
    asm volatile("addl $1, %0\n\tinto" : "+r"(value)); // @fault
    return value;
}

int main() {
    StartCaseReporter();
    caseSink = Overflow(0x7FFFFFFF);
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
