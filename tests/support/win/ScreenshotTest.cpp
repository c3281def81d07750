// Screenshots of the whole screen and of the program's own windows, with a window of another
// process (this test program started again to run the helper below) lying over one of them.
#include "support/Png.h"
#include "support/win/NVBitmap.h"
#include "tests/support/Artefacts.h"
#include "tests/support/PixelTestUtil.h"
#include "tests/support/win/PumpMessages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace qv {
namespace {

const char kGroup[] = "win32";
// The environment variable through which the parent passes the cover rectangle and the names of
// both events to the helper process.
const char kCoverVariable[] = "QV_COVER_WINDOW";

// Dispatches messages with 10 ms pauses so windows get painted before a screenshot.
void Pump(DWORD milliseconds) {
    test::PumpMessages(milliseconds, 10);
}

// A borderless window filled with one colour.
HWND ColourWindow(const RECT& r, COLORREF colour, bool topmost) {
    // One window class per colour, because the class's background brush supplies the fill.
    // Registering a colour a second time fails, and the window is then created from the class
    // registered before.
    const std::string className = "QvTestColour" + std::to_string(colour);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(colour);
    windowClass.lpszClassName = className.c_str();
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(topmost ? WS_EX_TOPMOST : 0, className.c_str(), "", WS_POPUP,
                                  r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    // Paints the window at once instead of waiting for the message loop.
    UpdateWindow(window);
    return window;
}

// Run in the second process: shows a red window at the rectangle given in the environment,
// says so through the ready event and stays until the done event is set.
TEST(CoverWindowHelper, DISABLED_ShowRedWindow) {
    // The DISABLED_ prefix keeps this helper out of normal runs; CoverWindow starts it with
    // --gtest_also_run_disabled_tests.
    const char* cover = std::getenv(kCoverVariable);
    ASSERT_NE(nullptr, cover);
    RECT r{};
    char ready[64] = {}, done[64] = {};
    // Expects four numbers for left, top, right and bottom, then the ready event name up to the
    // next comma, then the done event name.
    ASSERT_EQ(6, std::sscanf(cover, "%ld,%ld,%ld,%ld,%63[^,],%63s", &r.left, &r.top, &r.right,
                             &r.bottom, ready, done));
    HWND window = ColourWindow(r, RGB(255, 0, 0), true);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // Lets the window paint before telling the parent it is ready, so the parent's screenshot sees
    // red.
    Pump(300);
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE doneEvent = OpenEventA(SYNCHRONIZE, FALSE, done);
    ASSERT_TRUE(readyEvent && doneEvent);
    SetEvent(readyEvent);
    // Keeps the window painted while it waits for the done event, for at most 300 rounds of 50 ms,
    // about 15 seconds.
    for (int i = 0; i < 300 && WaitForSingleObject(doneEvent, 0) != WAIT_OBJECT_0; ++i)
        Pump(50);
    // The window goes with the process; destroying it first would only wait for the display.
}

// The red window of another process over a rectangle of the screen, for as long as it lives.
class CoverWindow {
public:
    explicit CoverWindow(const RECT& r) {
        // The event names carry this process's id so that test runs going on at the same time do
        // not share events.
        const std::string id = std::to_string(GetCurrentProcessId());
        const std::string ready = "QvCoverReady" + id, done = "QvCoverDone" + id;
        ready_ = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
        done_ = CreateEventA(nullptr, TRUE, FALSE, done.c_str());
        const std::string cover = std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                 std::to_string(r.right) + "," + std::to_string(r.bottom) + "," +
                                 ready + "," + done;
        // The child inherits this process's environment when it is created, so the variable only
        // needs to be set around CreateProcessA and is cleared right after.
        SetEnvironmentVariableA(kCoverVariable, cover.c_str());
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string command = std::string("\"") + self +
                              "\" --gtest_filter=CoverWindowHelper.DISABLED_ShowRedWindow "
                              "--gtest_also_run_disabled_tests";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // command.data() is passed because CreateProcessA needs a writable command line.
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_);
        SetEnvironmentVariableA(kCoverVariable, nullptr);
        if (started_) {
            HANDLE waits[] = {ready_, process_.hProcess};
            // Shown only if the ready event, the first handle, fires before the child exits or 30
            // seconds pass.
            shown_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
        }
    }
    ~CoverWindow() {
        // Setting done releases the helper, and waiting for the process to exit lets its window
        // vanish with it before the handles are closed.
        SetEvent(done_);
        if (started_) {
            WaitForSingleObject(process_.hProcess, 30000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(ready_);
        CloseHandle(done_);
    }
    bool Shown() const { return shown_; }

private:
    HANDLE ready_ = nullptr, done_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false, shown_ = false;
};

const Rgb kBlue{0, 0, 255}, kGreen{0, 255, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0};

// The windows live for the whole suite: hiding or destroying a window costs Wine two seconds
// on a display without a window manager, minimising and restoring costs nothing.
class Screenshot : public testing::Test {
protected:
    // Created once for the suite; each test chooses which windows are visible by minimising and
    // restoring them.
    static void SetUpTestSuite() {
        blue_ = ColourWindow({100, 100, 400, 300}, RGB(0, 0, 255), false);
        green_ = ColourWindow({500, 400, 600, 500}, RGB(0, 255, 0), false);
        // Never shown: must not count as one of the program's windows.
        hidden_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1000, 1000, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    }

    void SetUp() override {
        // Keep the cursor away from the windows; one test moves it in on purpose.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        // Every test starts with only the blue window visible.
        ShowWindow(blue_, SW_RESTORE);
        ShowWindow(green_, SW_MINIMIZE);
        Pump(150);
    }

    static void ShowGreen() {
        ShowWindow(green_, SW_RESTORE);
        Pump(150);
    }

    static Rgb At(const INVBitmapPtr& b, int x, int y) { return test::PixelAt(b->Bits(), x, y); }

    static HWND blue_, green_, hidden_;
};

HWND Screenshot::blue_ = nullptr;
HWND Screenshot::green_ = nullptr;
HWND Screenshot::hidden_ = nullptr;

TEST_F(Screenshot, WholeScreen) {
    INVBitmapPtr shot = TakeScreenshot(false);
    ASSERT_TRUE(shot);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), shot->Width());
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), shot->Height());
    // Screen coordinates are shifted by the virtual screen's origin, which is negative when a
    // monitor lies left of or above the primary one.
    const int x0 = GetSystemMetrics(SM_XVIRTUALSCREEN), y0 = GetSystemMetrics(SM_YVIRTUALSCREEN);
    EXPECT_EQ(kBlue, At(shot, 250 - x0, 200 - y0));
    EXPECT_EQ(kBlue, At(shot, 100 - x0, 100 - y0));
    // The blue window spans 100..399 by 100..299, since its right and bottom edges are exclusive.
    EXPECT_EQ(kBlue, At(shot, 399 - x0, 299 - y0));

    const std::string png = shot->AsPngText(0);
    ASSERT_FALSE(png.empty());
    test::WriteBytes(test::ArtefactPath(kGroup, "screen.png"), png);
    test::AddCheck(kGroup, {"png", "screen.png", std::to_string(shot->Width()),
                            std::to_string(shot->Height()), "8", "256"});
}

TEST_F(Screenshot, OwnWindowsOnlyBoundingBoxWithWhiteBetween) {
    ShowGreen();
    INVBitmapPtr shot = TakeScreenshot(true);
    ASSERT_TRUE(shot);
    // The shot is the bounding box of both visible windows, so shot (0, 0) is screen (100, 100);
    // the never-shown 1000 x 1000 window would otherwise widen it.
    EXPECT_EQ(500, shot->Width());  // 100 .. 600
    EXPECT_EQ(400, shot->Height()); // 100 .. 500
    EXPECT_EQ(kBlue, At(shot, 0, 0));
    EXPECT_EQ(kBlue, At(shot, 299, 199));
    // Shot (300, 200) is screen (400, 300), just outside blue, and (499, 0) lies above green; both
    // fall between the windows and are white.
    EXPECT_EQ(kWhite, At(shot, 300, 200));
    EXPECT_EQ(kWhite, At(shot, 499, 0));
    EXPECT_EQ(kGreen, At(shot, 400, 300));
    EXPECT_EQ(kGreen, At(shot, 499, 399));
    const std::string png = shot->AsPngText(1);
    test::WriteBytes(test::ArtefactPath(kGroup, "own-windows-grey.png"), png);
    std::string levels;
    for (int y = 0; y < shot->Height(); ++y)
        for (int x = 0; x < shot->Width(); ++x)
            levels += std::string(
                3, static_cast<char>(kGreyLevels[NearestGreyLevel(At(shot, x, y).red)]));
    test::WriteBytes(test::ArtefactPath(kGroup, "own-windows-grey.rgb"), levels);
    test::AddCheck(
        kGroup, {"png", "own-windows-grey.png", "500", "400", "4", "16", "own-windows-grey.rgb"});
}

TEST_F(Screenshot, AnotherProgramsWindowInFrontIsWhite) {
    // The other process's red topmost window covers screen 250..449 by 150..349, overlapping the
    // right part of the blue window.
    CoverWindow cover({250, 150, 450, 350});
    ASSERT_TRUE(cover.Shown());
    Pump(200);
    INVBitmapPtr screen = TakeScreenshot(false);
    ASSERT_TRUE(screen);
    const int x0 = GetSystemMetrics(SM_XVIRTUALSCREEN), y0 = GetSystemMetrics(SM_YVIRTUALSCREEN);
    EXPECT_EQ(kRed, At(screen, 300 - x0, 200 - y0)) << "the other window is on the screen";
    INVBitmapPtr own = TakeScreenshot(true);
    ASSERT_TRUE(own);
    // Only blue is visible, so the shot spans 100..400 by 100..300.
    EXPECT_EQ(300, own->Width());
    EXPECT_EQ(200, own->Height());
    EXPECT_EQ(kBlue, At(own, 10, 10));
    EXPECT_EQ(kBlue, At(own, 149, 199)); // screen (249, 299): left of the other window
    EXPECT_EQ(kWhite, At(own, 150, 50)); // screen (250, 150): its top-left corner
    // Screen (399, 299): the overlapped corner shows white, not the red on screen.
    EXPECT_EQ(kWhite, At(own, 299, 199));
    EXPECT_EQ(kBlue, At(own, 299, 49)); // above it
}

TEST_F(Screenshot, NothingWhenAllOwnWindowsAreMinimised) {
    ShowGreen();
    ShowWindow(blue_, SW_MINIMIZE);
    Pump(100);
    ASSERT_TRUE(IsIconic(blue_));
    INVBitmapPtr greenOnly = TakeScreenshot(true);
    ASSERT_TRUE(greenOnly);
    // With blue minimised only the 100 x 100 green window is left.
    EXPECT_EQ(100, greenOnly->Width());
    EXPECT_EQ(kGreen, At(greenOnly, 50, 50));
    ShowWindow(green_, SW_MINIMIZE);
    Pump(100);
    // With every own window minimised there is nothing to capture, while the whole screen can
    // still be taken.
    EXPECT_FALSE(TakeScreenshot(true));
    EXPECT_TRUE(TakeScreenshot(false));
}

TEST_F(Screenshot, TheCursorIsDrawnIn) {
    INVBitmapPtr before = TakeScreenshot(true);
    ASSERT_TRUE(before);
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    // Screen (200, 180) is shot (100, 80), because the shot starts at the blue window's corner.
    SetCursorPos(200, 180);
    Pump(100);
    CURSORINFO info{};
    info.cbSize = sizeof info;
    // Skipped where no cursor is shown, so the drawing cannot be checked.
    if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor)
        GTEST_SKIP() << "the system shows no cursor";
    INVBitmapPtr shot = TakeScreenshot(true);
    ASSERT_TRUE(shot);
    int changed = 0;
    // The arrow extends below and right of its hot spot, so a 32 x 32 square starting there must
    // differ from blue in more than 20 pixels.
    for (int y = 80; y < 112; ++y)
        for (int x = 100; x < 132; ++x)
            changed += At(shot, x, y) != kBlue;
    EXPECT_GT(changed, 20) << "cursor pixels below and right of the hot spot";
    int elsewhere = 0;
    // Shot 0..59 is screen 100..159, well away from the cursor, and must stay pure blue.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            elsewhere += At(shot, x, y) != kBlue;
    EXPECT_EQ(0, elsewhere);
}

} // namespace
} // namespace qv
