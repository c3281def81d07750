// The progress window under Wine: size and placement against the layout rules and the system
// metrics read here, close requests, closing and updating from another thread.
#include "crashreport/ui/win/ProgressAlertWin.h"
#include "tests/support/win/PumpMessages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

void Pump(DWORD milliseconds) {
    test::PumpMessages(milliseconds);
}

// Dispatches messages until the thread ends (it may send to this thread's windows).
void PumpUntilDone(std::thread& worker, HANDLE done) {
    // The call returns WAIT_OBJECT_0 + 1 when input arrives for this thread; that input is pumped
    // and the wait starts again. The loop ends when the event is set or after 10 s without input.
    // Without the pumping, a worker that sends to this thread's window would block forever.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        Pump(0);
    worker.join();
}

// The reference is released at the end of the test, which closes a window still open.
struct TAlert {
    explicit TAlert(const char* title, const char* glyph = nullptr)
        : alert(CreateProgressAlert(title, nullptr, glyph)), title(title) {}
    ~TAlert() {
        if (alert) alert->Release();
    }
    // The window is found by class and caption, so this returns null once it is destroyed. Each
    // test uses its own title so that lookups cannot match another test's window.
    HWND Window() const { return FindWindowA(kProgressAlertClass, title.c_str()); }
    IProgressAlert* operator->() const { return alert; }
    IProgressAlert* alert;
    std::string title;
};

RECT ChildRect(HWND window, int id) {
    RECT r{};
    HWND child = GetDlgItem(window, id);
    GetWindowRect(child, &r);
    // GetWindowRect gives screen coordinates. A RECT is two POINTs, so both corners are mapped at
    // once into the window's client coordinates.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string LabelText(HWND window) {
    // Labels longer than 255 characters would come back truncated.
    char text[256] = {};
    GetDlgItemTextA(window, kProgressLabelId, text, sizeof text);
    return text;
}

int BarPosition(HWND window) {
    return static_cast<int>(SendDlgItemMessageA(window, kProgressBarId, PBM_GETPOS, 0, 0));
}

// The label size the window must have: every text from the current area on, measured here
// word-wrapped at 420 px in the window font, the largest width and height, at least 220 wide.
SIZE ExpectedLabel(const std::vector<std::string>& texts) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font =
        CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    // The width starts at 220 so that short texts still produce the minimum width; the height
    // starts at 0 and grows to the tallest text.
    SIZE size{220, 0};
    for (const std::string& text : texts) {
        RECT r{0, 0, 420, 0};
        // DT_CALCRECT only measures: it wraps at the 420 px right edge and writes the bounds back
        // into r, whose right edge may come out below 420 for short texts.
        DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        size.cx = std::max<LONG>(size.cx, r.right);
        size.cy = std::max<LONG>(size.cy, r.bottom);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return size;
}

struct TLayoutCase {
    const char* title;
    const char* glyph; // null: none
    bool activate;
    std::vector<std::string> texts; // the areas
};

TEST(ProgressAlertWin, SizeAndPlacementFollowTheRulesAndTheSystemMetrics) {
    const std::string longText =
        "Sending the bug report to the support address of the program, which may take a while "
        "on a slow connection; the window closes itself when the report has gone.";
    // Layouts 0 and 1 test placement without activation; 2 and 3 test centring with activation.
    // Layout 4 passes a 16 px glyph, which must lay out as if there were no glyph.
    const TLayoutCase cases[] = {
        {"Layout 0", nullptr, false, {"Connecting", "Sending"}},
        {"Layout 1", "BVISEND32", false, {"Connecting"}},
        {"Layout 2", "BVIPLWAIT", true, {"Please wait while the report is completed", longText}},
        {"Layout 3", nullptr, true, {longText}},
        {"Layout 4", "BVISEND", false, {"A 16 x 16 glyph is ignored here"}},
    };
    const int fx = GetSystemMetrics(SM_CXDLGFRAME), fy = GetSystemMetrics(SM_CYDLGFRAME);
    const int caption = GetSystemMetrics(SM_CYSMCAPTION), scroll = GetSystemMetrics(SM_CYHSCROLL);
    RECT work{};
    // Non-activated windows are placed against the work area, so its bounds are read once for all
    // cases.
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TLayoutCase& c = cases[i];
        TAlert alert(c.title, c.glyph);
        for (const std::string& text : c.texts)
            alert->AddArea(text.c_str(), 10);
        ASSERT_TRUE(alert->Show(nullptr, c.activate)) << "case " << i;
        Pump(50);
        HWND window = alert.Window();
        ASSERT_TRUE(window) << "case " << i;
        // Only the 32 px glyphs count; BVISEND is a 16 px resource.
        const bool glyph = c.glyph && std::string(c.glyph) != "BVISEND";
        const SIZE label = ExpectedLabel(c.texts);
        // A glyph makes the text block at least 26 high. For example, a label 13 high gives block
        // 26, and the text top is 12 + (26 - 13) / 2 = 18.
        const int block = glyph ? std::max<int>(label.cy, 26) : label.cy;
        // The label width plus both frames, 22 px of margin (11 on each side) and a 40 px glyph
        // column. With a 220 px label and 3 px frames that is 248, or 288 with a glyph.
        const int width = label.cx + 2 * fx + 22 + (glyph ? 40 : 0);
        // 36 comes from three 12 px gaps: above the text, between the block and the bar, and below
        // the bar whose height is SM_CYHSCROLL.
        const int height = block + caption + scroll + 2 * fy + 36;
        RECT r{};
        GetWindowRect(window, &r);
        EXPECT_EQ(width, r.right - r.left) << "case " << i;
        EXPECT_EQ(height, r.bottom - r.top) << "case " << i;
        if (c.activate) {
            // An activated window is centred on the whole screen, not the work area, using integer
            // halves.
            EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - width) / 2, r.left) << "case " << i;
            EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - height) / 2, r.top) << "case " << i;
            EXPECT_EQ(window, GetForegroundWindow()) << "case " << i;
        } else {
            // A window shown without activation sits 2 px inside the bottom-right corner of the
            // work area and does not take activation.
            EXPECT_EQ(work.right - 2, r.right) << "case " << i;
            EXPECT_EQ(work.bottom - 2, r.bottom) << "case " << i;
            EXPECT_NE(window, GetActiveWindow()) << "case " << i;
        }
        const RECT text = ChildRect(window, kProgressLabelId);
        // The text starts at the 11 px margin, or 40 px further right when the glyph column is
        // present.
        EXPECT_EQ(glyph ? 51 : 11, text.left) << "case " << i;
        EXPECT_EQ(label.cx, text.right - text.left) << "case " << i;
        EXPECT_EQ(label.cy, text.bottom - text.top) << "case " << i;
        EXPECT_EQ(12 + (block - label.cy) / 2, text.top) << "case " << i;
        const RECT bar = ChildRect(window, kProgressBarId);
        EXPECT_EQ(11, bar.left) << "case " << i;
        // The bar starts at the same margin and ends where the text ends, so it spans the label
        // width.
        EXPECT_EQ(text.right, bar.right) << "case " << i;
        EXPECT_EQ(12 + block + 12, bar.top) << "case " << i;
        EXPECT_EQ(scroll, bar.bottom - bar.top) << "case " << i;
        EXPECT_EQ(glyph, GetDlgItem(window, kProgressGlyphId) != nullptr) << "case " << i;
        if (glyph) {
            const RECT g = ChildRect(window, kProgressGlyphId);
            EXPECT_EQ(9, g.left) << "case " << i;
            EXPECT_EQ(9, g.top) << "case " << i;
            EXPECT_EQ(32, g.right - g.left) << "case " << i;
            EXPECT_EQ(32, g.bottom - g.top) << "case " << i;
        }
        const LONG_PTR exStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
        EXPECT_TRUE(exStyle & WS_EX_TOPMOST) << "case " << i;
        EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW) << "case " << i;
        EXPECT_TRUE(GetWindowLongPtrA(window, GWL_STYLE) & WS_CAPTION) << "case " << i;
        // Before any area is done, the label shows the first area's text.
        EXPECT_EQ(c.texts[0], LabelText(window)) << "case " << i;
        char caption_[64] = {};
        GetWindowTextA(window, caption_, sizeof caption_);
        EXPECT_STREQ(c.title, caption_) << "case " << i;
        // Close is called on the window's own thread, so the window is gone before the next line
        // runs.
        alert->Close();
        EXPECT_FALSE(IsWindow(window)) << "case " << i;
    }
}

TEST(ProgressAlertWin, SystemMenuHasNoSizeEntries) {
    TAlert alert("Menu");
    ASSERT_TRUE(alert->Show(nullptr, false));
    HMENU menu = GetSystemMenu(alert.Window(), FALSE);
    ASSERT_TRUE(menu);
    for (UINT command : {SC_SIZE, SC_MAXIMIZE, SC_MINIMIZE, SC_RESTORE})
        EXPECT_EQ(static_cast<UINT>(-1), GetMenuState(menu, command, MF_BYCOMMAND)) << command;
    EXPECT_NE(static_cast<UINT>(-1), GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND));
}

TEST(ProgressAlertWin, WithoutAreasPleaseWaitRunsOverOneArea) {
    TAlert alert("Without areas");
    ASSERT_TRUE(alert->Show(nullptr, false));
    HWND window = alert.Window();
    EXPECT_EQ("Please wait...", LabelText(window));
    PBRANGE range{};
    SendDlgItemMessageA(window, kProgressBarId, PBM_GETRANGE, FALSE,
                        reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(0, range.iLow);
    // The bar always runs from 0 to 1000. With a single area, a position of 370 maps straight to
    // 370.
    EXPECT_EQ(1000, range.iHigh);
    alert->SetPosition(370); // on the window's thread: at once
    EXPECT_EQ(370, BarPosition(window));
}

// What the close box and Alt+F4 deliver to a window.
void RequestClose(HWND window, int request) {
    if (request == 0) SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); // the close box
    if (request == 1) SendMessageA(window, WM_CLOSE, 0, 0);
    if (request == 2) {
        // Alt+F4 as the keyboard delivers it: the system key turns into SC_CLOSE.
        PostMessageA(window, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
        PostMessageA(window, WM_SYSKEYUP, VK_F4, 1 | (1 << 29) | (3u << 30));
    }
    // The posted keys are only translated and handled once this thread pumps.
    Pump(100);
}

TEST(ProgressAlertWin, CloseBoxAndAltF4LeaveItOpen) {
    TAlert alert("Close requests");
    ASSERT_TRUE(alert->Show(nullptr, true));
    HWND window = alert.Window();
    for (int request = 0; request < 3; ++request) {
        // The same request closes an ordinary window, so it does reach a window.
        HWND plain = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "plain",
                                     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0, 100, 50,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(plain);
        RequestClose(plain, request);
        EXPECT_FALSE(IsWindow(plain)) << "request " << request;
        SetForegroundWindow(window);
        RequestClose(window, request);
        EXPECT_TRUE(IsWindow(window)) << "request " << request;
    }
    EXPECT_TRUE(IsWindowVisible(window));
    alert->Close();
    EXPECT_FALSE(IsWindow(window));
}

TEST(ProgressAlertWin, SecondShowReturnsFalseAndChangesNothing) {
    TAlert alert("Twice");
    alert->AddArea("one", 1);
    ASSERT_TRUE(alert->Show(nullptr, false));
    HWND window = alert.Window();
    RECT before{}, after{};
    GetWindowRect(window, &before);
    // While the window exists, a second Show fails and does not move or recreate it.
    EXPECT_FALSE(alert->Show(nullptr, true));
    GetWindowRect(window, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_EQ(window, alert.Window());
    // Closed, the object may be shown again and keeps its areas.
    alert->Close();
    ASSERT_TRUE(alert->Show(nullptr, false));
    EXPECT_EQ("one", LabelText(alert.Window()));
}

TEST(ProgressAlertWin, CloseFromAnotherThreadRemovesTheWindow) {
    TAlert alert("Closed elsewhere");
    ASSERT_TRUE(alert->Show(nullptr, false));
    HWND window = alert.Window();
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        // Close runs on a thread that does not own the window, so the window's removal depends on
        // PumpUntilDone dispatching this thread's messages.
        alert->Close();
        SetEvent(done);
    });
    PumpUntilDone(worker, done);
    CloseHandle(done);
    EXPECT_FALSE(IsWindow(window));
    // Once the window is destroyed, its class and caption no longer find anything.
    EXPECT_EQ(nullptr, alert.Window());
}

TEST(ProgressAlertWin, UpdatesFromAWorkerThreadReachTheWindow) {
    TAlert alert("Worker updates");
    alert->AddArea("Connecting", 100);
    alert->AddArea("Sending", 200);
    alert->AddArea("Waiting", 100);
    // Setting the title to the same text before Show leaves nothing to update.
    alert->SetTitle("Worker updates"); // unchanged: nothing happens
    ASSERT_TRUE(alert->Show(nullptr, false));
    HWND window = alert.Window();
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        // AreaDone completes "Connecting" (weight 100) and makes "Sending" the current area.
        alert->AreaDone();
        alert->SetPosition(500);
        SetEvent(done);
    });
    PumpUntilDone(worker, done);
    // Updates made from the worker may arrive as queued messages, so the queue is drained again
    // before reading.
    Pump(50);
    // The weights total 400. The first area contributes 100, and 500 of 1000 within "Sending" adds
    // 100 of its 200, making 200 of 400, shown as 500.
    EXPECT_EQ(500, BarPosition(window)); // 100 + 200 * 0.5 of 400
    EXPECT_EQ("Sending", LabelText(window));
    done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread finisher([&] {
        // An index equal to the area count fills the bar to 1000 while the label keeps the last
        // area's text.
        alert->SetCurrentArea(3); // the area count: complete, last text
        alert->SetTitle("Worker updates, done");
        SetEvent(done);
    });
    PumpUntilDone(finisher, done);
    Pump(50);
    EXPECT_EQ(1000, BarPosition(window));
    EXPECT_EQ("Waiting", LabelText(window));
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ("Worker updates, done", caption);
    EXPECT_EQ("Worker updates, done", alert->GetTitle());
    CloseHandle(done);
}

TEST(ProgressAlertWin, ParentIsDisabledWhileTheWindowExists) {
    HWND parent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                  200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(parent);
    {
        TAlert alert("With parent");
        ASSERT_TRUE(alert->Show(parent, true));
        // While the alert's window exists, its owner is disabled; Close enables it again.
        EXPECT_FALSE(IsWindowEnabled(parent));
        EXPECT_EQ(parent, GetWindow(alert.Window(), GW_OWNER));
        alert->Close();
        EXPECT_TRUE(IsWindowEnabled(parent));
        // Released with the window open: the window goes and the parent is enabled again.
        ASSERT_TRUE(alert->Show(parent, false));
        EXPECT_FALSE(IsWindowEnabled(parent));
    }
    // The TAlert destructor released the object with its window open, which removed the window.
    EXPECT_EQ(nullptr, FindWindowA(kProgressAlertClass, "With parent"));
    EXPECT_TRUE(IsWindowEnabled(parent));
    DestroyWindow(parent);
}

TEST(ProgressAlertWin, QueryInterfaceAnswersItsIdentities) {
    TAlert alert("Identity");
    void* object = nullptr;
    // Each successful QueryInterface adds a reference, so a Release follows each one to keep the
    // count that TAlert's destructor releases.
    EXPECT_EQ(kBvOk, alert->QueryInterface(kIidProgressAlert, &object));
    EXPECT_EQ(static_cast<void*>(alert.alert), object);
    alert->Release();
    EXPECT_EQ(kBvOk, alert->QueryInterface(kIidUnknown, &object));
    alert->Release();
    const TBvGuid other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(kBvNoInterface, alert->QueryInterface(other, &object));
    // For an identity it does not answer, QueryInterface returns kBvNoInterface and sets the out
    // pointer to null.
    EXPECT_EQ(nullptr, object);
}

} // namespace
} // namespace qv
