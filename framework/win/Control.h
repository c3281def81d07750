// TWinControl: one window of the window layer (form, panel or control) and the single window
// procedure through which all of them receive their messages. Containers of this layer (forms
// and panels) hand the notifications of their child controls (commands, owner drawing,
// colours) back to the control they concern, and the procedure passes every exception that
// escapes a handler to the application's exception handler, so a failing command never
// unwinds through the system's message dispatching and the window stays open.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/win/Component.h"
#include "framework/win/Font.h"

namespace fw {

struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TBounds&) const = default;
};

class TWinControl : public TComponent {
public:
    ~TWinControl() override;

    HWND Handle() const { return handle_; }
    TWinControl* Parent() const { return parent_; }

    // Position and size: in the parent's client coordinates, or on the screen for a form.
    TBounds Bounds() const;
    void SetBounds(const TBounds& bounds);
    // The window's text in UTF-8, so that any name can be shown (creation texts too).
    std::string Caption() const;
    virtual void SetCaption(const std::string& text);
    // This window's own visible flag (a hidden parent hides it on the screen too).
    bool Visible() const;
    virtual void SetVisible(bool visible);
    bool Enabled() const;
    virtual void SetEnabled(bool enabled);
    bool TabStop() const;
    void SetTabStop(bool tabStop);
    // Position among the siblings; the Tab key visits tab stops in this order.
    int TabOrder() const;
    void SetTabOrder(int order);
    // The control's own font, else its parent's, else the layer's default.
    const TFont& Font() const;
    // Gives this control its own font; children without a font of their own follow it.
    void SetFont(const TFontDesign& design);
    void SetFocus();
    bool Focused() const;

    // The control behind a window of this layer, or null.
    static TWinControl* FromHandle(HWND window);

protected:
    // parent is the control whose window holds this one (null for forms).
    TWinControl(TComponent* owner, TWinControl* parent);

    struct TCreateParams {
        const char* windowClass;
        std::string text;
        DWORD style;
        DWORD exStyle;
        TBounds bounds;
        HWND ownerWindow = nullptr; // forms only
    };
    // Registers a window class of this layer (once per name): button-face background, arrow
    // cursor, the layer's window procedure. icon may be null.
    static void RegisterWindowClass(const char* className, HICON icon);
    // Creates the window. A window class of this layer gets the layer's procedure from the
    // start; a system class (BUTTON, EDIT, ...) is subclassed right after creation.
    // Throws std::runtime_error when the system refuses to create it.
    void CreateHandle(const TCreateParams& params);
    // The layer's window procedure of this control (the default reflects child notifications
    // in containers and passes everything else on to DefaultHandler).
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam);
    // Notifications a container reflects to the child control they concern.
    virtual void CommandNotify(WORD /*code*/) {}
    virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
    virtual HBRUSH ControlColor(HDC dc);
    // Called after the control's font changed (its own or the inherited one).
    virtual void FontChanged() {}
    const std::vector<TWinControl*>& Controls() const { return controls_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Attach(HWND window);
    void Detach();
    void ApplyFont();
    void RestackControls();

    HWND handle_ = nullptr;
    WNDPROC superProc_ = nullptr; // the system class's procedure of a subclassed control
    WNDPROC superProcWide_ = nullptr; // the same, as GetWindowLongPtrW gives it
    // Sends WM_GETTEXT, WM_GETTEXTLENGTH or WM_SETTEXT with UTF-16 text past this layer's
    // 8-bit procedure.
    LRESULT WideTextMessage(UINT message, WPARAM wParam, LPARAM lParam) const;
    TWinControl* parent_;
    std::vector<TWinControl*> controls_; // child controls in tab order
    std::unique_ptr<TFont> font_;
};

} // namespace fw
