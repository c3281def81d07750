#include "framework/win/Control.h"

#include <algorithm>
#include <stdexcept>

#include "framework/win/Application.h"
#include "support/Utf8.h"

namespace fw {
namespace {

// The window property that links a window to its control object. A property (not
// GWLP_USERDATA) so that no system class can ever have a use of its own for it.
constexpr const char* ControlProperty = "fw.TWinControl";

// Control ids start above the dialog ids IDOK and IDCANCEL, which the dialog keys send.
int NextControlId() {
    static int next = 100;
    return next++;
}

const TFont& DefaultFont() {
    static const TFont font(TFontDesign{});
    return font;
}

} // namespace

TWinControl::TWinControl(TComponent* owner, TWinControl* parent)
    : TComponent(owner), parent_(parent) {
    if (parent_) parent_->controls_.push_back(this);
}

TWinControl::~TWinControl() {
    DestroyComponents();
    for (TWinControl* child : controls_)
        child->parent_ = nullptr;
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    if (handle_) {
        // Detach first: the messages of the destruction must not reach a half-destroyed object.
        HWND window = handle_;
        Detach();
        DestroyWindow(window);
    }
}

TWinControl* TWinControl::FromHandle(HWND window) {
    return window ? static_cast<TWinControl*>(GetPropA(window, ControlProperty)) : nullptr;
}

void TWinControl::RegisterWindowClass(const char* className, HICON icon) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (GetClassInfoExA(instance, className, &windowClass)) return;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &TWinControl::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = icon;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    if (!RegisterClassExA(&windowClass))
        throw std::runtime_error(std::string("Cannot register the window class ") + className +
                                 " (error " + std::to_string(GetLastError()) + ").");
}

void TWinControl::CreateHandle(const TCreateParams& params) {
    HWND parentWindow = parent_ ? parent_->handle_ : params.ownerWindow;
    DWORD style = params.style | (parent_ ? WS_CHILD : 0);
    HMENU id = parent_ ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId())) : nullptr;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    bool ownClass = GetClassInfoExA(GetModuleHandleA(nullptr), params.windowClass, &windowClass) &&
                    windowClass.lpfnWndProc == &TWinControl::WindowProc;
    // Only this layer's own classes receive the object; system classes keep their own use of
    // the creation data.
    HWND window = CreateWindowExA(params.exStyle, params.windowClass, params.text.c_str(), style,
                                  params.bounds.Left, params.bounds.Top, params.bounds.Width,
                                  params.bounds.Height, parentWindow, id, GetModuleHandleA(nullptr),
                                  ownClass ? this : nullptr);
    if (!window)
        throw std::runtime_error(std::string("Cannot create a window of class ") +
                                 params.windowClass + " (error " + std::to_string(GetLastError()) +
                                 ").");
    if (!ownClass) {
        // A system class: subclass it now.
        Attach(window);
        // The class's procedure as the wide functions see it, for the wide text messages.
        superProcWide_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        superProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinControl::WindowProc)));
    }
    // The creation text went through the ANSI code page; a UTF-8 one is set again whole.
    if (!qv::IsAscii(params.text)) SetCaption(params.text);
    ApplyFont();
    if (parent_) RestackControls();
}

void TWinControl::Attach(HWND window) {
    handle_ = window;
    SetPropA(window, ControlProperty, this);
}

void TWinControl::Detach() {
    if (!handle_) return;
    RemovePropA(handle_, ControlProperty);
    if (superProc_)
        SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(superProc_));
    handle_ = nullptr;
}

LRESULT CALLBACK TWinControl::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TWinControl* control = FromHandle(window);
    if (!control && message == WM_NCCREATE) {
        // A window class of this layer: the control object comes with the creation data.
        control =
            static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        if (control) control->Attach(window);
    }
    if (!control) return DefWindowProcA(window, message, wParam, lParam);
    // C++ exceptions are caught inside, operating-system exceptions by the application's frame
    // (the system swallows them in window callbacks).
    struct TCall {
        TWinControl* control;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
    } call{control, message, wParam, lParam, 0};
    Application->CallInSystemFrame(
        control,
        [](void* raw) {
            auto* call = static_cast<TCall*>(raw);
            try {
                call->result = call->control->WndProc(call->message, call->wParam, call->lParam);
            } catch (...) {
                Application->HandleException(call->control, std::current_exception());
            }
        },
        &call);
    const LRESULT result = call.result;
    if (message == WM_NCDESTROY) control->Detach();
    return result;
}

LRESULT TWinControl::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!superProc_) {
        switch (message) {
        case WM_COMMAND:
            if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                child->CommandNotify(HIWORD(wParam));
                return 0;
            }
            break;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            TWinControl* child = FromHandle(item->hwndItem);
            if (child && child->DrawItem(*item)) return TRUE;
            break;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lParam)))
                return reinterpret_cast<LRESULT>(
                    child->ControlColor(reinterpret_cast<HDC>(wParam)));
            break;
        default:
            break;
        }
    }
    return DefaultHandler(message, wParam, lParam);
}

LRESULT TWinControl::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam) {
    if (superProc_) return CallWindowProcA(superProc_, handle_, message, wParam, lParam);
    return DefWindowProcA(handle_, message, wParam, lParam);
}

HBRUSH TWinControl::ControlColor(HDC dc) {
    // Labels and check boxes sit on the button face of their panel or form.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    return GetSysColorBrush(COLOR_BTNFACE);
}

TBounds TWinControl::Bounds() const {
    RECT rect{};
    GetWindowRect(handle_, &rect);
    if (parent_) MapWindowPoints(nullptr, parent_->handle_, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void TWinControl::SetBounds(const TBounds& bounds) {
    SetWindowPos(handle_, nullptr, bounds.Left, bounds.Top, bounds.Width, bounds.Height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window procedures of this layer are 8-bit, so GetWindowTextW and SetWindowTextW would
// pass the text through the ANSI code page and lose every character outside it. The text
// messages go straight to the procedure that keeps the text, in UTF-16, instead.
LRESULT TWinControl::WideTextMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    if (superProcWide_) return CallWindowProcW(superProcWide_, handle_, message, wParam, lParam);
    return DefWindowProcW(handle_, message, wParam, lParam);
}

std::string TWinControl::Caption() const {
    const LRESULT length = WideTextMessage(WM_GETTEXTLENGTH, 0, 0);
    std::u16string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
    const LRESULT copied =
        WideTextMessage(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length)));
    return qv::Utf16ToUtf8(text);
}

void TWinControl::SetCaption(const std::string& text) {
    const std::u16string wide = qv::Utf8ToUtf16(text);
    WideTextMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

bool TWinControl::Visible() const {
    return (GetWindowLongA(handle_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TWinControl::SetVisible(bool visible) {
    ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
}

bool TWinControl::Enabled() const {
    return IsWindowEnabled(handle_) != FALSE;
}

void TWinControl::SetEnabled(bool enabled) {
    EnableWindow(handle_, enabled ? TRUE : FALSE);
}

bool TWinControl::TabStop() const {
    return (GetWindowLongA(handle_, GWL_STYLE) & WS_TABSTOP) != 0;
}

void TWinControl::SetTabStop(bool tabStop) {
    LONG style = GetWindowLongA(handle_, GWL_STYLE);
    SetWindowLongA(handle_, GWL_STYLE, tabStop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
}

int TWinControl::TabOrder() const {
    if (!parent_) return -1;
    const auto& siblings = parent_->controls_;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

void TWinControl::SetTabOrder(int order) {
    if (!parent_) return;
    auto& siblings = parent_->controls_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    order = std::clamp(order, 0, static_cast<int>(siblings.size()));
    siblings.insert(siblings.begin() + order, this);
    parent_->RestackControls();
}

// Dialog navigation (IsDialogMessage) walks the children in their window order, so the window
// order is made to follow the tab order.
void TWinControl::RestackControls() {
    HWND previous = HWND_TOP;
    for (TWinControl* child : controls_) {
        if (!child->handle_) continue;
        SetWindowPos(child->handle_, previous, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        previous = child->handle_;
    }
}

const TFont& TWinControl::Font() const {
    if (font_) return *font_;
    if (parent_) return parent_->Font();
    return DefaultFont();
}

void TWinControl::SetFont(const TFontDesign& design) {
    font_ = std::make_unique<TFont>(design);
    ApplyFont();
}

void TWinControl::ApplyFont() {
    if (handle_) {
        SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), TRUE);
        FontChanged();
    }
    for (TWinControl* child : controls_)
        if (!child->font_) child->ApplyFont();
}

void TWinControl::SetFocus() {
    ::SetFocus(handle_);
}

bool TWinControl::Focused() const {
    return handle_ && GetFocus() == handle_;
}

} // namespace fw
