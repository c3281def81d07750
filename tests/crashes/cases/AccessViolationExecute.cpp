// Calls into data: a "ret" in memory committed without execute access. The fault is in no
// routine (the data), so the check starts the chain at the caller whose return address is on
// top of the stack.
//
// @class    EAccessViolation
// Wine reports the fault as a write (Windows: execution) and names module '' for an address in
// no module.
// @message  Access violation at address {fault}*. * of address {fault}.
// @chain    CallIntoData main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

QV_CASE_ROUTINE void CallIntoData() {
    auto* data = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    data[0] = 0xC3; // ret
    reinterpret_cast<void (*)()>(data)();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    CallIntoData();
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
