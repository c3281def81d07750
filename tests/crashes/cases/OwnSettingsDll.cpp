// The main thread calls a routine of a DLL that carries its own settings and its own packed
// debug information; the routine reads through a null pointer. The settings of the module that
// holds the exception address apply: the report goes into the DLL's bug-report file
// ("dllreport.txt"), none into the program's, and names the DLL's routine and line.
//
// @dll      OwnSettings
// @file     dllreport.txt
// @class    EAccessViolation
// @message  Access violation at address {fault} in module 'crashdll_OwnSettings_*.dll'. Read of address 00000000.
// @routine  ReadThroughNull
// @chain    ReadThroughNull CallDll main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

using TDllRoutine = int (*)();

QV_CASE_ROUTINE int CallDll(TDllRoutine routine) {
    const int value = routine();
    QV_CASE_KEEP_FRAME();
    return value;
}

int main() {
    StartCaseReporter();
    HMODULE dll = LoadLibraryA("crashdll_OwnSettings_" QV_CASE_LEVEL ".dll");
    auto routine = reinterpret_cast<TDllRoutine>(
        reinterpret_cast<void*>(GetProcAddress(dll, "ReadThroughNull")));
    if (!routine) {
        std::fprintf(stderr, "crashdll_OwnSettings_" QV_CASE_LEVEL ".dll not loaded\n");
        return kCaseSurvived;
    }
    caseSink = CallDll(routine);
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
