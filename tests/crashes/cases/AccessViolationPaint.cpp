// Reads through a null pointer while painting: the window procedure's WM_PAINT, reached from the
// message loop in main (the window is shown and left to the loop to paint; GetMessageA calls the
// window procedure back for it).
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  PaintFault
// @chain    PaintFault WindowProc main
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE int PaintFault() {
    return *nowhere; // @fault
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        caseSink = PaintFault();
        QV_CASE_KEEP_FRAME();
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main() {
    StartCaseReporter();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CrashPaint";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("CrashPaint", "paint", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return kCaseSurvived;
}
