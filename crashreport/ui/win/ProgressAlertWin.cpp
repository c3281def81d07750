/*
 * Implements the progress window object behind IProgressAlert. It keeps the title and the weighted
 * areas (TProgressAreas) under its own lock. Show builds the window on the calling thread and
 * records that thread, so later calls either update the controls directly there or post kMsgBar,
 * kMsgLabel and kMsgTitle for the window procedure to apply. The window procedure reaches its
 * object through GWLP_USERDATA under LinkLock. Close clears that link before the window goes, so
 * messages that arrive later read nothing from the object. Changes made before Show only update
 * the stored state.
 */
#include "crashreport/ui/win/ProgressAlertWin.h"

#include "crashreport/diagnostics/image/win/ModuleOf.h"
#include "crashreport/ui/ProgressAreas.h"
#include "crashreport/ui/ProgressLayout.h"
#include "crashreport/ui/win/GlyphDraw.h"

#include <atomic>
#include <commctrl.h>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Messages other threads post to the window.
constexpr UINT kMsgBar = WM_APP + 1;   // wParam: the bar position
constexpr UINT kMsgLabel = WM_APP + 2; // the current area's text changed: read from the object
constexpr UINT kMsgTitle = WM_APP + 3; // the title changed: read from the object
// Window extra bytes: nonzero once the object closes the window, the only close it accepts.
constexpr int kClosableSlot = 0;

// Guards the link from a window to its object (GWLP_USERDATA). Taken before an object's own
// lock, never after it, so the window procedure and the object's methods cannot deadlock.
std::mutex& LinkLock() {
    // A function-local static is built on first use, so the lock exists before any window
    // procedure or object takes it, whatever the order of static initialisation.
    static std::mutex lock;
    return lock;
}

// Declared before the class and defined after it, because it takes the address of
// TIProgressAlert::WindowProc to find the module that holds this code.
HMODULE ThisModule();

// Reference counted: the creator holds the first reference (references_ starts at 1), and the
// Release that brings the count to zero deletes the object.
class TIProgressAlert final : public IProgressAlert {
public:
    TIProgressAlert(const char* title, TModuleHandle glyphModule, const char* glyphName)
        : title_(title ? title : ""), glyphModule_(static_cast<HMODULE>(glyphModule)),
          glyphName_(glyphName ? glyphName : "") {
        // A memory context compatible with the screen, used only by LabelSize to measure the
        // texts.
        dc_ = CreateCompatibleDC(nullptr);
        // A negative height asks for a character height in logical units. When Tahoma cannot be
        // made, MS Sans Serif at 12 is tried instead.
        font_ = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
        if (!font_)
            font_ = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
        // With the font selected, DrawTextA in LabelSize measures with the same font the label
        // gets in CreateChildren. If either object is missing, measuring falls back to the
        // context's default font.
        if (dc_ && font_) SelectObject(dc_, font_);
    }

    ~TIProgressAlert() {
        // Close runs first, so the window loses its link to this object and the parent is
        // re-enabled before the font that the label uses is deleted.
        Close();
        if (dc_) DeleteDC(dc_);
        if (font_) DeleteObject(font_);
    }

    TIProgressAlert(const TIProgressAlert&) = delete;
    TIProgressAlert& operator=(const TIProgressAlert&) = delete;

    // Only the unknown and progress-alert identifiers are answered, both with the same pointer. A
    // reference is added for the caller, as the interface contract requires.
    int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) override {
        if (!object) return kBvPointer;
        if (!(iid == kIidUnknown || iid == kIidProgressAlert)) {
            *object = nullptr;
            return kBvNoInterface;
        }
        *object = static_cast<IProgressAlert*>(this);
        AddRef();
        return kBvOk;
    }
    uint32_t QV_STDCALL AddRef() override { return ++references_; }
    uint32_t QV_STDCALL Release() override {
        // The count is taken from the decrement itself, because references_ no longer exists once
        // delete has run.
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

    std::string QV_STDCALL GetTitle() override {
        std::lock_guard<std::mutex> guard(lock_);
        return title_;
    }

    // An unchanged title does nothing. The window calls are made after lock_ is released because
    // the window procedure takes lock_ itself. Other threads post kMsgTitle without the text, and
    // the window re-reads title_ when the message arrives, so several quick changes show the
    // latest one.
    void QV_STDCALL SetTitle(const char* title) override {
        const std::string text = title ? title : "";
        HWND window = nullptr;
        bool own = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (text == title_) return;
            title_ = text;
            window = window_;
            own = OwnThread();
        }
        if (!window) return;
        if (own)
            SetWindowTextA(window, text.c_str());
        else
            PostMessageA(window, kMsgTitle, 0, 0);
    }

    // Adds to the stored areas only. The label's size is fixed at Show, from the texts known then.
    void QV_STDCALL AddArea(const char* text, int64_t weight) override {
        std::lock_guard<std::mutex> guard(lock_);
        areas_.Add(text ? text : "", weight);
    }

    void QV_STDCALL ClearAreas() override {
        std::lock_guard<std::mutex> guard(lock_);
        areas_.Clear();
    }

    // The lock is released before SetCurrentArea takes it again. std::mutex is not recursive, so
    // holding it across that call would deadlock. For example, with current area 2 this asks for
    // area 3.
    void QV_STDCALL AreaDone() override {
        int32_t next = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            next = areas_.Current() + 1;
        }
        SetCurrentArea(next);
    }

    // When areas_.SetCurrent refuses n, nothing changes. On the window's thread, ProcessMessages
    // follows the updates so they paint even while that thread is busy with the work. From other
    // threads, the bar position travels in wParam and the label text is read when the message
    // arrives.
    void QV_STDCALL SetCurrentArea(int32_t n) override {
        HWND window = nullptr;
        bool own = false;
        std::string text;
        int32_t bar = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!areas_.SetCurrent(n)) return;
            window = window_;
            own = OwnThread();
            text = areas_.CurrentText();
            bar = areas_.BarPosition();
        }
        if (!window) return;
        if (own) {
            SetDlgItemTextA(window, kProgressLabelId, text.c_str());
            SendDlgItemMessageA(window, kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
            ProcessMessages();
        } else {
            PostMessageA(window, kMsgLabel, 0, 0);
            PostMessageA(window, kMsgBar, static_cast<WPARAM>(bar), 0);
        }
    }

    // areas_ turns position into the bar's overall position (BarPosition), and only that overall
    // position reaches the window.
    void QV_STDCALL SetPosition(int32_t position) override {
        HWND window = nullptr;
        bool own = false;
        int32_t bar = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            areas_.SetPosition(position);
            window = window_;
            own = OwnThread();
            bar = areas_.BarPosition();
        }
        if (!window) return;
        if (own) {
            SendDlgItemMessageA(window, kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
            ProcessMessages();
        } else {
            PostMessageA(window, kMsgBar, static_cast<WPARAM>(bar), 0);
        }
    }

    bool QV_STDCALL Show(TWindowHandle parent, bool activate) override;
    void QV_STDCALL Close() override;

    void QV_STDCALL ProcessMessages() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Only the window's own thread pumps, and only while the window exists. The loop
            // empties the whole thread queue, which covers every window of that thread.
            if (!window_ || !OwnThread()) return;
        }
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to take: leave it for the loop that runs the thread.
                PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    bool OwnThread() const { return windowThread_ == GetCurrentThreadId(); }
    TLayoutSize LabelSize(const std::vector<std::string>& texts);
    HWND CreateFrame(const TProgressLayout& layout, bool activate, HWND parent,
                     const std::string& title);
    void CreateChildren(HWND window, const TProgressLayout& layout, const std::string& text);
    // The window went without Close (its owner was destroyed): forget it.
    void WindowGone(HWND window) {
        // Reached from WM_NCDESTROY with LinkLock held, then lock_ is taken: the same order the
        // rest of the file uses.
        HWND parent = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // After a Close, window_ is already null, so the parent is not enabled twice.
            if (window_ != window) return;
            window_ = nullptr;
            parent = std::exchange(parent_, nullptr);
        }
        if (parent) EnableWindow(parent, TRUE);
    }

    // Atomic, so references can be taken and dropped on any thread.
    std::atomic<uint32_t> references_{1};
    HDC dc_ = nullptr; // memory context with the window font, for measuring
    HFONT font_ = nullptr;
    std::mutex lock_; // guards everything below
    std::string title_;
    const HMODULE glyphModule_;
    const std::string glyphName_;
    TProgressAreas areas_;
    // Keeps a second Show out while the window is built without the lock held.
    bool showing_ = false; // Show is creating the window
    HWND window_ = nullptr;
    HWND parent_ = nullptr;
    // The thread that ran Show. OwnThread compares the caller's thread with it to choose between
    // direct updates and posted messages.
    DWORD windowThread_ = 0;
};

HMODULE ThisModule() {
    // The module containing this code, whether that is the program or a library. It is used for
    // class registration and window creation.
    return ModuleOf(reinterpret_cast<const void*>(&TIProgressAlert::WindowProc));
}

// Called on every Show. A class already registered counts as success. The one LONG_PTR of extra
// window bytes is kClosableSlot, which starts at zero. COLOR_BTNFACE + 1 is the Win32 convention
// for a system-colour brush.
bool RegisterWindowClass() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = TIProgressAlert::WindowProc;
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.hInstance = ThisModule();
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kProgressAlertClass;
    return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// DT_CALCRECT only measures: r comes back with the width and height each text needs, wrapped at
// kProgressWrapWidth. ProgressLabelSize derives one label size from all of the remaining texts.
TLayoutSize TIProgressAlert::LabelSize(const std::vector<std::string>& texts) {
    std::vector<TLayoutSize> measured;
    for (const std::string& text : texts) {
        RECT r{0, 0, kProgressWrapWidth, 0};
        DrawTextA(dc_, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        measured.push_back({static_cast<int32_t>(r.right), static_cast<int32_t>(r.bottom)});
    }
    return ProgressLabelSize(measured);
}

HWND TIProgressAlert::CreateFrame(const TProgressLayout& layout, bool activate, HWND parent,
                                  const std::string& title) {
    RECT work{};
    // The work area excludes the taskbar. Without it, the whole screen is used.
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const TLayoutRect place =
        PlaceProgressWindow(layout.window, activate,
                            {work.left, work.top, work.right - work.left, work.bottom - work.top},
                            {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    // Given as the parent of a popup, parent becomes the owner, so the window stays above it and
    // goes when it is destroyed.
    HWND window = CreateWindowExA(
        WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kProgressAlertClass, title.c_str(),
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, place.x, place.y, place.width,
        place.height, parent, nullptr, ThisModule(), nullptr);
    if (!window) return nullptr;
    // The window has a fixed size and cannot be minimised: its menu says so.
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
        for (UINT command : {SC_SIZE, SC_MAXIMIZE, SC_MINIMIZE, SC_RESTORE})
            DeleteMenu(menu, command, MF_BYCOMMAND);
    }
    return window;
}

void TIProgressAlert::CreateChildren(HWND window, const TProgressLayout& layout,
                                     const std::string& text) {
    HINSTANCE instance = ThisModule();
    auto child = [&](const char* cls, const char* caption, DWORD style, const TLayoutRect& r,
                     int id) {
        // For a child window the HMENU argument carries the control identifier, which the
        // SetDlgItem and SendDlgItem calls use.
        return CreateWindowExA(0, cls, caption, WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.width,
                               r.height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               instance, nullptr);
    };
    // Disabled: a click on the picture must not take the focus or do anything.
    if (layout.hasGlyph)
        child("BUTTON", "", BS_OWNERDRAW | WS_DISABLED, layout.glyph, kProgressGlyphId);
    HWND label =
        child("STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX, layout.label, kProgressLabelId);
    // Without WM_SETFONT the static control would draw in the system font rather than the measured
    // one.
    if (label && font_) SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    HWND bar = child(PROGRESS_CLASSA, "", 0, layout.bar, kProgressBarId);
    // The bar's range is 0 to kProgressRange. Posted bar positions are in that range.
    if (bar) SendMessageA(bar, PBM_SETRANGE32, 0, kProgressRange);
}

bool QV_STDCALL TIProgressAlert::Show(TWindowHandle parentHandle, bool activate) {
    std::vector<std::string> texts;
    std::string title, text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Fails while a window exists or another Show is building one.
        if (window_ || showing_) return false;
        showing_ = true;
        areas_.EnsureOne();
        texts = areas_.RemainingTexts();
        title = title_;
        text = areas_.CurrentText();
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // Whether a big glyph exists decides whether the layout reserves room for it.
    const bool hasGlyph = FindGlyph(glyphModule_, glyphName_.c_str(), kBigGlyph).has_value();
    const TProgressMetrics metrics{GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME),
                                   GetSystemMetrics(SM_CYSMCAPTION),
                                   GetSystemMetrics(SM_CYHSCROLL)};
    const TProgressLayout layout = LayOutProgressWindow(LabelSize(texts), hasGlyph, metrics);
    HWND parent = static_cast<HWND>(parentHandle);
    // A handle that no longer names a window is dropped, so it is neither disabled nor used as
    // owner.
    if (parent && !IsWindow(parent)) parent = nullptr;
    // Disabling the parent makes the window modal to it. Every failure path below enables the
    // parent again.
    if (parent) EnableWindow(parent, FALSE);
    HWND window = RegisterWindowClass() ? CreateFrame(layout, activate, parent, title) : nullptr;
    if (!window) {
        if (parent) EnableWindow(parent, TRUE);
        std::lock_guard<std::mutex> guard(lock_);
        showing_ = false;
        return false;
    }
    {
        // The link is set before the children exist, so the glyph button's WM_DRAWITEM finds the
        // object.
        std::lock_guard<std::mutex> link(LinkLock());
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    CreateChildren(window, layout, text);
    if (activate) {
        ShowWindow(window, SW_SHOW);
        BringWindowToTop(window);
        SetForegroundWindow(window);
    } else {
        // Shows the window and keeps it topmost without taking activation from the window the user
        // is in.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    int32_t bar = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // window_ is published only now. Until this point, other threads' changes went only to
        // areas_, and the two values read below pick them up.
        window_ = window;
        parent_ = parent;
        windowThread_ = GetCurrentThreadId();
        showing_ = false;
        // Changes made by other threads while the window was being built.
        bar = areas_.BarPosition();
        text = areas_.CurrentText();
    }
    SetDlgItemTextA(window, kProgressLabelId, text.c_str());
    SendDlgItemMessageA(window, kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
    UpdateWindow(window);
    return true;
}

void QV_STDCALL TIProgressAlert::Close() {
    HWND window = nullptr, parent = nullptr;
    bool own = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Exchanging under the lock means only one caller gets the window. A second Close, or
        // WindowGone, then sees null.
        window = std::exchange(window_, nullptr);
        parent = std::exchange(parent_, nullptr);
        own = OwnThread();
    }
    if (!window) return;
    {
        // The window no longer draws the glyph or reads texts from this object.
        std::lock_guard<std::mutex> link(LinkLock());
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    }
    // The owner is enabled before its owned window goes, so the system hands the activation
    // back to it rather than to another program.
    if (parent) EnableWindow(parent, TRUE);
    if (own) {
        DestroyWindow(window);
    } else {
        // Marks the window closable, then sends rather than posts, so this call waits until the
        // owning thread has handled the close.
        SetWindowLongPtrA(window, kClosableSlot, 1);
        SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    if (parent) {
        // SetActiveWindow works only for windows of the calling thread. For a parent on another
        // thread, SetForegroundWindow is used.
        if (GetWindowThreadProcessId(parent, nullptr) == GetCurrentThreadId())
            SetActiveWindow(parent);
        else
            SetForegroundWindow(parent);
    }
}

LRESULT CALLBACK TIProgressAlert::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    switch (message) {
    case WM_SYSCOMMAND:
        // WM_SYSCOMMAND uses the low four bits of wParam internally, so the command is compared
        // after masking them off.
        if ((wParam & 0xFFF0) != SC_CLOSE) break;
        [[fallthrough]];
    case WM_CLOSE:
        // The close box and Alt+F4 do nothing: the operation decides when the window goes.
        if (GetWindowLongPtrA(window, kClosableSlot)) DestroyWindow(window);
        return 0;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (!item || item->CtlID != kProgressGlyphId) break;
        // LinkLock is held through the drawing. Close, and therefore the destructor, waits on it,
        // so the object outlives the draw.
        std::lock_guard<std::mutex> link(LinkLock());
        auto* self = reinterpret_cast<TIProgressAlert*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self)
            DrawGlyph(item->hDC, 0, 0, self->glyphModule_, self->glyphName_.c_str(), kBigGlyph,
                      GetSysColor(COLOR_BTNFACE));
        // TRUE tells the system the item was drawn.
        return TRUE;
    }
    case kMsgBar:
        // The position is in wParam, so no object is needed.
        SendDlgItemMessageA(window, kProgressBarId, PBM_SETPOS, wParam, 0);
        return 0;
    case kMsgLabel:
    case kMsgTitle: {
        std::string text;
        {
            // LinkLock is taken before the object's lock, and the text is copied out so the
            // controls are set after both locks are released.
            std::lock_guard<std::mutex> link(LinkLock());
            auto* self =
                reinterpret_cast<TIProgressAlert*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            // The link is cleared once Close has run, so messages still queued after that are
            // ignored.
            if (!self) return 0;
            std::lock_guard<std::mutex> guard(self->lock_);
            text = message == kMsgLabel ? self->areas_.CurrentText() : self->title_;
        }
        if (message == kMsgLabel)
            SetDlgItemTextA(window, kProgressLabelId, text.c_str());
        else
            SetWindowTextA(window, text.c_str());
        return 0;
    }
    case WM_NCDESTROY: {
        std::lock_guard<std::mutex> link(LinkLock());
        // Reached with the link still set only when the window was destroyed without Close, for
        // example with its owner.
        if (auto* self =
                reinterpret_cast<TIProgressAlert*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            self->WindowGone(window);
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

IProgressAlert* CreateProgressAlert(const char* title, TModuleHandle glyphModule,
                                    const char* glyphName) {
    // nothrow new gives null instead of an exception when memory runs out, as CreateProgressAlert
    // promises.
    return new (std::nothrow) TIProgressAlert(title, glyphModule, glyphName);
}

} // namespace qv
