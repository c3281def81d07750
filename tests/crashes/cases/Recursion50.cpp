// Reads through a null pointer at the bottom of a recursion 50 calls deep; the report shows the
// repeating part once: Recurse's call of ReadAtTheBottom, then its recursive call once, then main.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  ReadAtTheBottom
// @chain    ReadAtTheBottom Recurse Recurse main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE int ReadAtTheBottom() {
    return *nowhere; // @fault
}

QV_CASE_ROUTINE int Recurse(int depth) {
    const int value = depth == 0 ? ReadAtTheBottom() : Recurse(depth - 1);
    QV_CASE_KEEP_FRAME();
    return value + 1;
}

int main() {
    StartCaseReporter();
    caseSink = Recurse(49);
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
