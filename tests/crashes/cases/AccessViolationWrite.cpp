// Writes to an address in the never-mapped first 64 KB, two calls below main.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Write of address 00000010.
// @routine  WriteToLowAddress
// @chain    WriteToLowAddress Middle main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile lowAddress = reinterpret_cast<int*>(0x10);

QV_CASE_ROUTINE void WriteToLowAddress() {
    *lowAddress = 1; // @fault
}

QV_CASE_ROUTINE void Middle() {
    WriteToLowAddress();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    Middle();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
