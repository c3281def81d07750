// Writes into a string literal, which the linker puts into the read-only data section.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Write of address *.
// @routine  Capitalise
// @chain    Capitalise main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

const char* volatile literal = "lower case";

QV_CASE_ROUTINE void Capitalise(char* text) {
    text[0] = 'L'; // @fault
}

int main() {
    StartCaseReporter();
    Capitalise(const_cast<char*>(literal));
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
