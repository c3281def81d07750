// Unbounded recursion in the main thread until the stack's guard page is gone (0xC00000FD).
// The fault is in the recursing routine; the chain is that routine, its recursive call once, then main.
//
// @class    EStackOverflow
// @message  Stack overflow at address {fault}.
// @chain    Overflow Overflow main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

// Never reached: the stack ends long before (the limit only keeps the compiler from calling the
// recursion infinite).
volatile int depthLimit = 0x7FFFFFFF;

QV_CASE_ROUTINE int Overflow(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    const int value = depth < depthLimit ? Overflow(depth + 1) : 0;
    QV_CASE_KEEP_FRAME();
    return value + frame[0];
}

int main() {
    StartCaseReporter();
    caseSink = Overflow(0);
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
