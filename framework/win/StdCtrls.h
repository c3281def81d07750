// The standard controls of the window layer: panel, push button, check box, label, edit and
// edit with a label above it. Each is created visible and enabled at the given bounds (in its
// parent's client coordinates), takes the next place in its parent's tab order and uses its
// parent's font.
#pragma once

#include <functional>
#include <string>

#include "framework/win/Control.h"

namespace fw {

// A container with a one-pixel raised bevel; the controls it holds take part in the form's
// keyboard navigation.
class TPanel : public TWinControl {
public:
    TPanel(TComponent* owner, TWinControl* parent, const TBounds& bounds);

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class TButton : public TWinControl {
public:
    TButton(TComponent* owner, TWinControl* parent, const TBounds& bounds,
            const std::string& caption);

    std::function<void()> OnClick;
    // A non-zero result ends the modal state of the button's form with that result.
    int ModalResult = 0;
    // What a click does: set the form's modal result, then run OnClick.
    virtual void Click();

protected:
    // For glyph buttons, which draw themselves.
    TButton(TComponent* owner, TWinControl* parent, const TBounds& bounds,
            const std::string& caption, DWORD extraStyle);
    void CommandNotify(WORD code) override;
};

class TCheckBox : public TWinControl {
public:
    TCheckBox(TComponent* owner, TWinControl* parent, const TBounds& bounds,
              const std::string& caption);

    bool Checked() const;
    void SetChecked(bool checked);
};

// Static text. With auto-size (the default) its size follows its text in its font. An "&" is
// shown as it is (no mnemonic), since labels show file names.
class TLabel : public TWinControl {
public:
    TLabel(TComponent* owner, TWinControl* parent, int left, int top, const std::string& caption);

    void SetCaption(const std::string& text) override;
    bool AutoSize = true;

protected:
    void FontChanged() override { AdjustSize(Caption()); }

private:
    void AdjustSize(const std::string& text);
};

class TEdit : public TWinControl {
public:
    TEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds, const std::string& text);
};

// An edit with its label placed above it; hiding or disabling the edit does the same to the
// label.
class TLabeledEdit : public TEdit {
public:
    TLabeledEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                 const std::string& labelText, const std::string& text);

    TLabel* EditLabel() const { return label_; }
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;

private:
    TLabel* label_;
};

} // namespace fw
