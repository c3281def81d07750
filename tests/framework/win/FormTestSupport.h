// Helpers for tests of the window layer: a test form type, running code inside a modal loop,
// and catching what reaches the application's exception handler.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "framework/win/Application.h"

namespace fwtest {

inline fw::TFormDesign Design(const char* className, fw::TBorderStyle border, int width, int height,
                              fw::TFormPosition position = fw::TFormPosition::Default) {
    return {className, "Test", border, width, height, position, fw::TFontDesign{"MS Sans Serif", 8}};
}

inline std::function<void()>& PendingStep() {
    static std::function<void()> pending;
    return pending;
}

inline void CALLBACK RunPendingStep(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto run = std::move(PendingStep());
    PendingStep() = nullptr;
    if (run) run();
}

// Runs `step` from a thread timer, that is from inside whatever message loop runs (a modal
// form's), once, after `delayMs`.
inline void RunSoon(std::function<void()> step, UINT delayMs = 10) {
    PendingStep() = std::move(step);
    SetTimer(nullptr, 0, delayMs, RunPendingStep);
}

// Records every exception the application's handler receives while it lives.
class ExceptionRecorder {
public:
    ExceptionRecorder() {
        fw::Application->OnException = [this](fw::TComponent* sender, std::exception_ptr error) {
            senders.push_back(sender);
            messages.push_back(fw::TApplication::ExceptionMessage(error));
        };
    }
    ~ExceptionRecorder() { fw::Application->OnException = nullptr; }
    std::vector<fw::TComponent*> senders;
    std::vector<std::string> messages;
};

// Sends a click to a button the way the mouse would produce it (BM_CLICK).
inline void Click(HWND button) {
    SendMessageA(button, BM_CLICK, 0, 0);
}

} // namespace fwtest
