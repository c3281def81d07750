// Writes through a null pointer in a TIMERPROC, which DispatchMessage calls for the thread's
// WM_TIMER (a timer without a window).
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Write of address 00000000.
// @routine  TimerFault
// @chain    TimerFault OnTimer main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE void TimerFault() {
    *nowhere = 1; // @fault
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    TimerFault();
    QV_CASE_KEEP_FRAME();
}

int main() {
    StartCaseReporter();
    SetTimer(nullptr, 0, 20, &OnTimer);
    MSG message;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000 && GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return kCaseSurvived;
}
