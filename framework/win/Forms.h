// TForm: a top-level window of the program with its controls, shown modeless (the main form)
// or modal (ShowModal, with its own message loop). A form's client area has the size its
// design asks for, whatever the frame of the window manager adds around it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/win/Control.h"

namespace fw {

class TButton;

enum class TBorderStyle {
    Single, // fixed frame, caption with system menu and minimise button
    Dialog, // fixed dialog frame, caption with system menu only
};

enum class TFormPosition {
    Default,         // the window system chooses
    OwnerFormCenter, // centred on the owning form when shown
};

enum TModalResult : int { mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL };

struct TFormDesign {
    const char* className; // window class name, one per form type ("TMainForm")
    std::string caption;
    TBorderStyle borderStyle = TBorderStyle::Single;
    int clientWidth = 0;
    int clientHeight = 0;
    TFormPosition position = TFormPosition::Default;
    TFontDesign font;
};

class TForm : public TWinControl {
public:
    // Creates the (hidden) window. When owner is a form, that form's window owns this one.
    TForm(TComponent* owner, const TFormDesign& design);
    ~TForm() override;

    std::function<void()> OnCreate; // after the controls exist (see DoCreate)
    std::function<void()> OnClose;  // when the form closes

    // Runs OnCreate; an exception from it goes to the application's handler.
    void DoCreate();
    void Show();
    // Shows the form modally: the other windows of the program are disabled until the form
    // closes (Close, a button with a modal result, Esc on a cancel button). The form is only
    // hidden afterwards, not destroyed. Returns the modal result.
    int ShowModal();
    // Closes the form: ends a modal form with mrCancel; otherwise runs OnClose and hides it,
    // and closing the main form ends the program.
    void Close();
    bool Modal() const { return modal_; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }
    int ClientWidth() const;
    int ClientHeight() const;
    // The buttons that Enter and Esc press when the focus is not on a button.
    void SetDefaultButton(TButton* button) { defaultButton_ = button; }
    void SetCancelButton(TButton* button) { cancelButton_ = button; }

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void PlaceOnScreen();
    void SetClientSize(int width, int height);
    void DialogCommand(WORD id);

    TFormPosition position_;
    bool modal_ = false;
    int modalResult_ = mrNone;
    HWND lastFocus_ = nullptr;
    TButton* defaultButton_ = nullptr;
    TButton* cancelButton_ = nullptr;
};

// The form that holds a control (its top-level ancestor), or null.
TForm* ParentForm(TWinControl* control);

} // namespace fw
