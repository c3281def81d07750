#include "framework/win/Application.h"

#include "framework/win/Dialogs.h"
#include "framework/win/Thread.h"

namespace fw {
namespace {

TApplication instance;

} // namespace

TApplication* const Application = &instance;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    DestroyComponents();
}

void TApplication::Initialize() {
    // The report area is a rich-edit control; its window class comes with this library.
    LoadLibraryA("riched20.dll");
}

void TApplication::SetMainForm(TForm* form) {
    mainForm_ = form;
}

int TApplication::Run() {
    int exitCode = 0;
    if (mainForm_ && !terminated_) {
        mainForm_->Show();
        MSG message{};
        for (;;) {
            BOOL got = GetMessageA(&message, nullptr, 0, 0);
            if (got == 0) {
                exitCode = static_cast<int>(message.wParam);
                break;
            }
            if (got == -1) {
                exitCode = 1;
                break;
            }
            ProcessMessage(message);
        }
    }
    // The forms go with the loop, and with each form everything it owns.
    DestroyComponents();
    mainForm_ = nullptr;
    return exitCode;
}

void TApplication::Terminate() {
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::ProcessMessage(MSG& message) {
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    // IsDialogMessage gives the forms the keyboard interface of dialog boxes (and dispatches
    // the message itself when it belongs to that form).
    if (root && dynamic_cast<TForm*>(TWinControl::FromHandle(root)) &&
        IsDialogMessageA(root, &message)) {
        TThread::CheckSynchronize();
        return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
    // Thread objects wake the loop with a thread message when they wait in Synchronize.
    TThread::CheckSynchronize();
}

void TApplication::ProcessMessages() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        ProcessMessage(message);
    }
}

void TApplication::HandleException(TComponent* sender, std::exception_ptr error) noexcept {
    try {
        // A button that held the mouse when its handler failed must let it go.
        if (HWND capture = GetCapture()) SendMessageA(capture, WM_CANCELMODE, 0, 0);
        if (OnException)
            OnException(sender, error);
        else
            ShowException(error);
    } catch (...) {
        // Reporting failed as well (out of memory, say): a box without allocations is left.
        MessageBoxA(nullptr, "An error occurred, and another one while reporting it.", "Error",
                    MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
}

void TApplication::ShowException(std::exception_ptr error) {
    ShowErrorBox(ExceptionMessage(error));
}

std::string TApplication::ExceptionMessage(std::exception_ptr error) {
    if (!error) return "Unknown exception.";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

} // namespace fw
