// The main thread loads a DLL whose DllMain writes through a null pointer: the fault happens
// while the loader lock is held, so the reporter handles it on the faulting thread without the
// handling thread (a blocked process) and must neither hang nor lose the report. The report
// names the DLL's routine and line (the DLL carries its own packed debug information). A
// phase-1 exception handler sees where the pipeline runs: anywhere but the faulting thread ends
// the process with exit code 93.
//
// @dll      DllMainFault
// @class    EAccessViolation
// @message  Access violation at address {fault} in module 'crashdll_DllMainFault_*.dll'. Write of address 00000000.
// @routine  AttachFault
// @chain    AttachFault DllMain LoadFaultingDll main
// @thread   main thread
// @exit     1
// @timeout  30
#include "tests/crashes/cases/CrashCase.h"
#include "crashreport/pipeline/ExceptionHandlers.h"

constexpr int kCaseHandledElsewhere = 93;

// Called on the thread that runs the pipeline: with the loader lock held, the faulting thread.
void QV_STDCALL CheckHandlingThread(qv::IBvException* exception, bool&) {
    if (exception->ExceptionThread() != GetCurrentThreadId()) ExitProcess(kCaseHandledElsewhere);
}

QV_CASE_ROUTINE HMODULE LoadFaultingDll() {
    HMODULE dll = LoadLibraryA("crashdll_DllMainFault_" QV_CASE_LEVEL ".dll");
    QV_CASE_KEEP_FRAME();
    return dll;
}

int main() {
    StartCaseReporter();
    qv::AddExceptionHandler(&CheckHandlingThread, qv::kCallOnHandlingThread, 1);
    caseSink = LoadFaultingDll() != nullptr;
    QV_CASE_KEEP_FRAME();
    return kCaseSurvived;
}
