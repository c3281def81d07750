/*
 * Standard controls of the window layer: a panel of the layer's own class that paints a bevel and
 * holds controls, and wrappers of the system BUTTON, STATIC and EDIT classes. A button learns of
 * its click through CommandNotify, which its container reflects to it, and Click sets the holding
 * form's modal result before running OnClick. Labels resize themselves to their text when AutoSize
 * is set, and a labelled edit keeps a sibling label placed above itself and shown and enabled with
 * it.
 */
#include "framework/win/StdCtrls.h"

#include "framework/win/Forms.h"
#include "support/Utf8.h"

namespace fw {

TPanel::TPanel(TComponent* owner, TWinControl* parent, const TBounds& bounds)
    : TWinControl(owner, parent) {
    RegisterWindowClass("TPanel", nullptr);
    // WS_EX_CONTROLPARENT: Tab and the other dialog keys reach the controls inside.
    CreateHandle({"TPanel", "", WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                  bounds});
}

LRESULT TPanel::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint{};
        // Returning 0 after EndPaint skips default painting; the background was already filled
        // with the class's button-face brush.
        HDC dc = BeginPaint(Handle(), &paint);
        RECT client{};
        GetClientRect(Handle(), &client);
        // One-pixel raised bevel: highlight top and left, shadow bottom and right.
        DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT);
        EndPaint(Handle(), &paint);
        return 0;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

TButton::TButton(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                 const std::string& caption)
    : TButton(owner, parent, bounds, caption, BS_PUSHBUTTON) {}

TButton::TButton(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                 const std::string& caption, DWORD extraStyle)
    : TWinControl(owner, parent) {
    // The four-argument constructor passes BS_PUSHBUTTON as extraStyle.
    CreateHandle({"BUTTON", caption, WS_VISIBLE | WS_TABSTOP | extraStyle, 0, bounds});
}

void TButton::CommandNotify(WORD code) {
    // Every other notification code is ignored.
    if (code == BN_CLICKED) Click();
}

void TButton::Click() {
    // On a modal form a nonzero result ends ShowModal's loop; OnClick runs afterwards and can
    // still change it, for instance back to mrNone to keep the form open.
    if (ModalResult != 0)
        if (TForm* form = ParentForm(this)) form->SetModalResult(ModalResult);
    if (OnClick) OnClick();
}

TCheckBox::TCheckBox(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                     const std::string& caption)
    : TWinControl(owner, parent) {
    // BS_AUTOCHECKBOX toggles its own state on each click; Checked reads it back.
    CreateHandle({"BUTTON", caption, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, bounds});
}

bool TCheckBox::Checked() const {
    // A box in the indeterminate state reads as unchecked.
    return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
    SendMessageA(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

TLabel::TLabel(TComponent* owner, TWinControl* parent, int left, int top,
               const std::string& caption)
    : TWinControl(owner, parent) {
    // Creating the window sets its font, which sizes it (FontChanged).
    CreateHandle({"STATIC", caption, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, {left, top, 0, 0}});
}

void TLabel::SetCaption(const std::string& text) {
    // Size first, then text: the static control paints the new text at once, and must not
    // clip it to the old size.
    AdjustSize(text);
    TWinControl::SetCaption(text);
    // Erasing the background removes what a longer old text left outside the new one.
    InvalidateRect(Handle(), nullptr, TRUE);
}

void TLabel::AdjustSize(const std::string& text) {
    // Without AutoSize the label keeps the bounds it has.
    if (!AutoSize) return;
    HDC dc = GetDC(Handle());
    // Measures with the font the label actually paints with.
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    RECT extent{0, 0, 0, 0};
    // A label with no text keeps the height of one line.
    const std::u16string wide = qv::Utf8ToUtf16(text.empty() ? " " : text);
    // DT_CALCRECT only extends the empty rectangle to the text's extent; line breaks in the text
    // add lines to the height.
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, &extent,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    TBounds bounds = Bounds();
    // An empty caption gives width 0 but keeps the height measured for " ".
    SetBounds({bounds.Left, bounds.Top, text.empty() ? 0 : extent.right, extent.bottom});
}

TEdit::TEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds, const std::string& text)
    : TWinControl(owner, parent) {
    CreateHandle(
        {"EDIT", text, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, bounds});
}

TLabeledEdit::TLabeledEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                           const std::string& labelText, const std::string& text)
    : TEdit(owner, parent, bounds, text),
      label_(new TLabel(owner, parent, bounds.Left, bounds.Top, labelText)) {
    constexpr int spacing = 3; // between the label's bottom and the edit's top
    TBounds labelBounds = label_->Bounds();
    // A label 13 high over an edit at top 40 gets top 40 - 13 - 3 = 24.
    labelBounds.Top = bounds.Top - labelBounds.Height - spacing;
    label_->SetBounds(labelBounds);
}

void TLabeledEdit::SetVisible(bool visible) {
    TEdit::SetVisible(visible);
    // Keeps the label shown or hidden together with its edit.
    label_->SetVisible(visible);
}

void TLabeledEdit::SetEnabled(bool enabled) {
    TEdit::SetEnabled(enabled);
    // Keeps the label enabled or greyed together with its edit.
    label_->SetEnabled(enabled);
}

} // namespace fw
