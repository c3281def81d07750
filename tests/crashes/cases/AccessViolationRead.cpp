// Reads through a null pointer two calls below main.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  ReadThroughNull
// @chain    ReadThroughNull Middle main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE int ReadThroughNull() {
    return *nowhere; // @fault
}

QV_CASE_ROUTINE int Middle() {
    const int value = ReadThroughNull();
    QV_CASE_KEEP_FRAME();
    return value;
}

int main() {
    StartCaseReporter();
    caseSink = Middle();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
