#include "framework/win/Application.h"

#include "framework/win/Dialogs.h"
#include "framework/win/Thread.h"

#include <float.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// What the frame's handler copies before it resumes after the guarded call.
struct TSystemFault {
    bool caught = false;
    EXCEPTION_RECORD record{};
    CONTEXT context{};
};

// The registration record pushed by FwCallInFrame, four words from its stack pointer:
//   +0 previous record   +4 handler   +8 TSystemFault*   +12 the routine's frame pointer
struct TFrameRecord {
    TFrameRecord* previous;
    void* handler;
    TSystemFault* fault;
    DWORD framePointer;
};

} // namespace

extern "C" {
void FwCallInFrame(void (*function)(void*), void* argument, TSystemFault* fault);
void FwFrameResume();
EXCEPTION_DISPOSITION FwFrameHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                     void* dispatcher);
}

// void FwCallInFrame(function, argument, fault), cdecl: pushes an exception registration on
// fs:[0] (a hand-written frame: the compiler's __try1 macros corrupt fs:[0] when optimising),
// calls function(argument) and unlinks the registration again.
asm(R"(
    .text
    .globl _FwCallInFrame
    .globl _FwFrameResume
    .def _FwCallInFrame; .scl 2; .type 32; .endef
_FwCallInFrame:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl 16(%ebp)
    pushl $_FwFrameHandler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
_FwFrameResume:
    movl (%esp), %ecx
    movl %ecx, %fs:0
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// Unwinding passes run nothing. Otherwise the fault is copied and execution resumes at
// FwFrameResume with the stack pointer at the registration and the routine's frame pointer.
extern "C" EXCEPTION_DISPOSITION FwFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                CONTEXT* context, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* frame = static_cast<TFrameRecord*>(establisher);
    std::memcpy(&frame->fault->record, record, sizeof frame->fault->record);
    std::memcpy(&frame->fault->context, context, sizeof frame->fault->context);
    frame->fault->caught = true;
    context->Eip = reinterpret_cast<DWORD>(&FwFrameResume);
    context->Esp = reinterpret_cast<DWORD>(frame);
    context->Ebp = frame->framePointer;
    return ExceptionContinueExecution;
}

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
    // Exceptions in callbacks that DispatchMessage runs (timer procedures) are caught here.
    CallInSystemFrame(
        nullptr, [](void* raw) { Application->DispatchOne(*static_cast<MSG*>(raw)); }, &message);
}

void TApplication::DispatchOne(MSG& message) {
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
    if (OnShowException) {
        try {
            OnShowException(error);
            return;
        } catch (...) {
            // The reporter failed: the plain box below.
        }
    }
    ShowErrorBox(ExceptionMessage(error));
}

bool TApplication::CallInSystemFrame(TComponent* sender, void (*function)(void*),
                                     void* argument) noexcept {
    TSystemFault fault;
    FwCallInFrame(function, argument, &fault);
    if (!fault.caught) return true;
    // The abandoned code may have left the x87 unit with pending exceptions.
    _clearfp();
    _fpreset();
    if (OnSystemException) {
        OnSystemException(sender, fault.record, fault.context);
        return false;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Exception %08lX at address %p.",
                  static_cast<unsigned long>(fault.record.ExceptionCode),
                  fault.record.ExceptionAddress);
    try {
        HandleException(sender, std::make_exception_ptr(std::runtime_error(text)));
    } catch (...) {
    }
    return false;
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
