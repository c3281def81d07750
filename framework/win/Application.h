// The application object: initialisation of the window layer, the forms of the program with
// its main form, the message loop, and the one place where exceptions that escape an event
// handler end up (HandleException).
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "framework/win/Component.h"

namespace fw {

class TForm;

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Loads what the controls need (the rich-edit library). Call once before creating forms.
    void Initialize();

    // Caption of the program's message boxes.
    std::string Title;

    // Creates a form owned by the application and runs its OnCreate. The first form created
    // this way becomes the main form.
    template <class T> void CreateForm(T*& reference);
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the message loop until Terminate (the main form closing);
    // then releases every form. Returns the program's exit code (0 after a normal close).
    int Run();
    // Ends the message loop (posts WM_QUIT).
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Translates and dispatches one message, with the dialog keys (Tab, Enter, Esc, Alt+letter)
    // for the form it belongs to, then runs the methods that thread objects wait to have
    // synchronised (TThread::CheckSynchronize). Used by the message loops (Run, modal forms).
    void ProcessMessage(MSG& message);
    // Dispatches every message waiting in the queue, then returns.
    void ProcessMessages();

    // The single handler for exceptions that escape an event handler, a window procedure or
    // the start-up; called from a catch block with std::current_exception(). It cancels mouse
    // capture, then passes the exception to OnException when set, else shows ShowException's
    // box. Never throws; the program continues afterwards.
    void HandleException(TComponent* sender, std::exception_ptr error) noexcept;
    // Replaces the plain error box (the crash reporter installs itself here).
    std::function<void(TComponent* sender, std::exception_ptr error)> OnException;
    // The plain error box: the exception's message, error icon, OK, captioned with Title; or
    // OnShowException when set (the crash reporter).
    void ShowException(std::exception_ptr error);
    std::function<void(std::exception_ptr error)> OnShowException;

    // Operating-system exceptions (access violation, division by zero, ...) in the layer's window
    // procedures and its message loop are caught in a structured-exception frame: the system
    // (and Wine always) swallows them in window callbacks, where they would otherwise vanish.
    // The code after the fault is abandoned (no destructors run) and the exception goes to
    // OnSystemException, or else to HandleException as a plain error. Runs function(argument)
    // in such a frame, C++ exceptions must not leave function. Returns false after a fault.
    using TSystemExceptionHook = void (*)(TComponent* sender, const EXCEPTION_RECORD& record,
                                          const CONTEXT& context);
    TSystemExceptionHook OnSystemException = nullptr;
    bool CallInSystemFrame(TComponent* sender, void (*function)(void*), void* argument) noexcept;
    // The text an exception carries: what() of a std::exception, else a fixed text.
    static std::string ExceptionMessage(std::exception_ptr error);

private:
    friend class TForm; // clears mainForm_ when the main form is destroyed
    void DispatchOne(MSG& message);
    void SetMainForm(TForm* form);

    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

// The program's application object.
extern TApplication* const Application;

// Creates a form of type T (constructor T(TComponent* owner)) and runs its OnCreate handler.
template <class T> T* CreateForm(TComponent* owner);

} // namespace fw

#include "framework/win/Forms.h"

namespace fw {

template <class T> T* CreateForm(TComponent* owner) {
    T* form = new T(owner);
    form->DoCreate();
    return form;
}

template <class T> void TApplication::CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    if (!mainForm_) SetMainForm(form);
    form->DoCreate();
}

} // namespace fw
