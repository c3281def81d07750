/*
 * Creates and runs top-level forms. The constructor turns the design's client size into an outer
 * window size for the chosen frame, creates the window (owned by an owning form's window), sets
 * the font and corrects the client size. ShowModal disables the thread's other windows and runs a
 * nested message loop until something sets a modal result; Close either records mrCancel for that
 * loop or hides the form. The window procedure routes WM_CLOSE to Close, commands that come from
 * no control of this layer to DialogCommand, and keeps the focus across activation.
 */
#include "framework/win/Forms.h"

#include <vector>

#include "framework/win/Application.h"
#include "framework/win/StdCtrls.h"

namespace fw {
namespace {

// One pair serves both AdjustWindowRectEx and CreateHandle, so the predicted frame belongs to the
// style actually created.
struct TFrameStyle {
    DWORD style;
    DWORD exStyle;
};

// Any style other than Dialog gets the Single frame; WS_EX_CONTROLPARENT on both lets Tab reach
// into panels.
TFrameStyle FrameStyleOf(TBorderStyle border) {
    if (border == TBorderStyle::Dialog)
        return {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT};
    return {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
            WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT};
}

// The executable's icon resource "MAINICON", else the system's generic application icon.
HICON ProgramIcon() {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MAINICON");
    return icon ? icon : LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
}

// Collects only the windows this call disabled, so ShowModal re-enables exactly those and leaves
// windows that were already hidden or disabled as they were.
struct TDisableRequest {
    HWND except;
    std::vector<HWND> disabled;
};

// Returning TRUE keeps EnumThreadWindows going over every top-level window of the thread.
BOOL CALLBACK DisableWindow(HWND window, LPARAM param) {
    auto* request = reinterpret_cast<TDisableRequest*>(param);
    if (window != request->except && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        request->disabled.push_back(window);
    }
    return TRUE;
}

} // namespace

TForm::TForm(TComponent* owner, const TFormDesign& design)
    : TWinControl(owner, nullptr), position_(design.position) {
    RegisterWindowClass(design.className, ProgramIcon());
    TFrameStyle frame = FrameStyleOf(design.borderStyle);
    RECT outer{0, 0, design.clientWidth, design.clientHeight};
    // Grows the client rectangle by the frame: a 400 x 300 client yields the outer size passed to
    // CreateHandle.
    AdjustWindowRectEx(&outer, frame.style, FALSE, frame.exStyle);
    auto* ownerForm = dynamic_cast<TForm*>(owner);
    CreateHandle({design.className,
                  design.caption,
                  frame.style,
                  frame.exStyle,
                  {CW_USEDEFAULT, 0, outer.right - outer.left, outer.bottom - outer.top},
                  ownerForm ? ownerForm->Handle() : nullptr});
    SetFont(design.font);
    // Corrects any difference between the predicted and the real frame.
    SetClientSize(design.clientWidth, design.clientHeight);
}

TForm::~TForm() {
    // Keeps the application from holding a pointer to a destroyed main form.
    if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
}

// The frame a window manager draws may differ from what AdjustWindowRectEx predicts; the
// client area is what the design fixes, so measure and correct.
void TForm::SetClientSize(int width, int height) {
    RECT client{}, window{};
    GetClientRect(Handle(), &client);
    GetWindowRect(Handle(), &window);
    // A design width of 400 with a measured client of 396 gives dx = 4, and the window is widened
    // by 4.
    int dx = width - client.right, dy = height - client.bottom;
    if (dx != 0 || dy != 0)
        SetWindowPos(Handle(), nullptr, 0, 0, window.right - window.left + dx,
                     window.bottom - window.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TForm::ClientWidth() const {
    RECT client{};
    GetClientRect(Handle(), &client);
    // A client rectangle always starts at 0, 0, so right and bottom are the width and height.
    return client.right;
}

int TForm::ClientHeight() const {
    RECT client{};
    GetClientRect(Handle(), &client);
    return client.bottom;
}

void TForm::DoCreate() {
    try {
        if (OnCreate) OnCreate();
    } catch (...) {
        // The form stays open; the failure is reported by the application's handler.
        Application->HandleException(this, std::current_exception());
    }
}

void TForm::PlaceOnScreen() {
    HWND owner = GetWindow(Handle(), GW_OWNER);
    // Any other position, or a form without owner, keeps where the system put it.
    if (position_ != TFormPosition::OwnerFormCenter || !owner) return;
    RECT ownerRect{}, rect{};
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(Handle(), &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // An owner at left 100, 800 wide, and a form 400 wide give left = 100 + (800 - 400) / 2 = 300.
    int left = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
    int top = ownerRect.top + (ownerRect.bottom - ownerRect.top - height) / 2;
    // Keep the whole window on the owner's monitor.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoA(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // Right and bottom are clamped before left and top, so a window larger than the work area
        // ends at the work area's top-left corner.
        if (left + width > work.right) left = work.right - width;
        if (top + height > work.bottom) top = work.bottom - height;
        if (left < work.left) left = work.left;
        if (top < work.top) top = work.top;
    }
    SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
    // Placing before showing, so the form appears at its final position.
    PlaceOnScreen();
    ShowWindow(Handle(), SW_SHOWNORMAL);
    UpdateWindow(Handle());
}

int TForm::ShowModal() {
    TDisableRequest request{Handle(), {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableWindow, reinterpret_cast<LPARAM>(&request));
    // Set before the loop, so Close and Esc record a result instead of hiding the form.
    modal_ = true;
    modalResult_ = mrNone;
    Show();
    SetActiveWindow(Handle());
    // Any handler that sets a result other than mrNone (a button's Click, Close) ends the loop
    // once the current message is processed.
    while (modalResult_ == mrNone) {
        MSG message{};
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // -1 is a GetMessage error; it also ends the form with mrCancel, but without reposting
        // anything.
        if (got <= 0) {
            // WM_QUIT belongs to the outer loop: hand it back and give up the modal state.
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            modalResult_ = mrCancel;
            break;
        }
        Application->ProcessMessage(message);
    }
    // OnClose runs for a modal form too, before the other windows are enabled again.
    if (OnClose) OnClose();
    // Enable the other windows before hiding this one, so the activation goes back to them
    // instead of to some other program.
    for (HWND window : request.disabled)
        EnableWindow(window, TRUE);
    ShowWindow(Handle(), SW_HIDE);
    modal_ = false;
    // The result also stays readable through ModalResult until the next ShowModal.
    return modalResult_;
}

void TForm::Close() {
    if (modal_) {
        modalResult_ = mrCancel;
        return;
    }
    if (OnClose) OnClose();
    ShowWindow(Handle(), SW_HIDE);
    // Only closing the main form asks the application to end.
    if (Application->MainForm() == this) Application->Terminate();
}

// IDOK presses the focused button of this layer, else the default button; IDCANCEL presses the
// cancel button, or without one ends a modal form with mrCancel and does nothing on a modeless
// one. Other ids, and hidden or disabled targets, are ignored.
void TForm::DialogCommand(WORD id) {
    TButton* target = nullptr;
    if (id == IDOK) {
        target = dynamic_cast<TButton*>(FromHandle(GetFocus()));
        if (!target) target = defaultButton_;
    } else if (id == IDCANCEL) {
        target = cancelButton_;
        if (!target && modal_) {
            modalResult_ = mrCancel;
            return;
        }
    }
    if (target && target->Visible() && target->Enabled()) target->Click();
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Close();
        return 0;
    case WM_COMMAND:
        // Commands from controls of this layer fall through to the base procedure, which reflects
        // them to the control.
        if (lParam == 0 || !FromHandle(reinterpret_cast<HWND>(lParam))) {
            DialogCommand(LOWORD(wParam));
            return 0;
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Remember where the focus was, to give it back when the form is active again.
            HWND focus = GetFocus();
            if (focus && IsChild(Handle(), focus)) lastFocus_ = focus;
        } else if (!HIWORD(wParam)) {
            HWND target = lastFocus_;
            // The remembered window is dropped when it is gone, no longer inside this form, hidden
            // or disabled; then the first tab stop takes the focus.
            if (!target || !IsWindow(target) || !IsChild(Handle(), target) ||
                !IsWindowVisible(target) || !IsWindowEnabled(target))
                target = GetNextDlgTabItem(Handle(), nullptr, FALSE);
            if (target) {
                ::SetFocus(target);
                // Returning 0 keeps the default handling from putting the focus on the form
                // itself.
                return 0;
            }
        }
        break;
    default:
        break;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

// A top-level control that is not a form gives null.
TForm* ParentForm(TWinControl* control) {
    while (control && control->Parent())
        control = control->Parent();
    return dynamic_cast<TForm*>(control);
}

} // namespace fw
