// A C++ exception escapes a window procedure (WM_USER posted to the window), through
// DispatchMessage in main's message loop, and out of main.
//
// @class    std.runtime_error
// @message  the window refused the message.
// @routine  RefuseMessage
// @chain    RefuseMessage WindowProc main
// @registers none
// @thread   main thread
// @exit     1
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

#include <stdexcept>

QV_CASE_ROUTINE void RefuseMessage() {
    throw std::runtime_error("the window refused the message"); // @fault
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        RefuseMessage();
        QV_CASE_KEEP_FRAME();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main() {
    StartCaseReporter();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CrashRefuse";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("CrashRefuse", "refuse", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    PostMessageA(window, WM_USER, 0, 0);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return kCaseSurvived;
}
