// Quorvane.exe's About window end to end (layout, the version read from the program file, a
// new window per click, the "Version 1" fallback for copies whose version resource cannot be
// read) and every way of ending the program with exit code 0.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/analysis/win/VersionResource.h"
#include "tests/e2e/win/QuorvaneDriver.h"

namespace {

using namespace e2e;

// Drives Quorvane's About window and the ways of ending the program through the e2e driver.
// OpenAbout presses About, waits for the window by class and caption, and picks its version label
// and OK button out of the children. The first test opens the window twice and checks each time
// that it is a new modal window owned by the form, with the expected size, styles, centring and
// control positions; it closes the window once with OK and once with SC_CLOSE. Two tests start a
// copy written with an empty version list, or a copy renamed after start-up, and expect "Version
// 1". The last test starts a fresh program for each way of closing and waits for exit code 0.
struct AboutWindow {
    HWND window = nullptr, version = nullptr, ok = nullptr;
};

// Presses "About" and finds the About window with its version label and OK button.
AboutWindow OpenAbout(QuorvaneWindow& quorvane) {
    AboutWindow about;
    Press(quorvane.aboutButton);
    about.window = WaitForWindow(quorvane.program.Id(), "TAboutForm", "About Quorvane");
    // If the window never appears, every handle stays null, so the caller's ASSERT on each one
    // reports what was missing.
    if (!about.window) return about;
    for (HWND child : Children(about.window)) {
        std::string text = TextOf(child);
        if (ClassOf(child) == "Static" && text.rfind("Version ", 0) == 0) about.version = child;
        if (ClassOf(child) == "Button" && text == "OK") about.ok = child;
    }
    return about;
}

struct LabelCase {
    const char* text;
    int left, top;
};

TEST(AboutE2E, ShowsTheVersionEveryTimeInANewCentredWindow) {
    QuorvaneWindow quorvane;
    ASSERT_TRUE(quorvane.Ready());
    HWND first = nullptr;
    // In round 0, first is still null, so EXPECT_NE can only catch a reused window in round 1,
    // when it holds round 0's handle.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        AboutWindow about = OpenAbout(quorvane);
        ASSERT_TRUE(about.window);
        ASSERT_TRUE(about.version);
        ASSERT_TRUE(about.ok);
        EXPECT_EQ("Version 1.0.2.11", TextOf(about.version));
        EXPECT_NE(first, about.window); // a new window per click
        EXPECT_EQ(quorvane.form, GetWindow(about.window, GW_OWNER));
        EXPECT_FALSE(IsWindowEnabled(quorvane.form)); // modal
        RECT client{};
        GetClientRect(about.window, &client);
        EXPECT_EQ(324, client.right);
        EXPECT_EQ(126, client.bottom);
        EXPECT_TRUE(HasStyle(about.window, WS_CAPTION | WS_SYSMENU));
        EXPECT_FALSE(HasStyle(about.window, WS_MINIMIZEBOX));
        EXPECT_FALSE(HasStyle(about.window, WS_MAXIMIZEBOX));
        EXPECT_FALSE(HasStyle(about.window, WS_THICKFRAME));
        RECT main{}, box{};
        GetWindowRect(quorvane.form, &main);
        GetWindowRect(about.window, &box);
        // Comparing sums of opposite edges avoids halving. For example, main 0..499 gives 499 and
        // box 87..412 gives 499, while box 88..412 gives 500, which is still within the tolerance
        // of 1.
        EXPECT_LE(std::abs((main.left + main.right) - (box.left + box.right)), 1);
        EXPECT_LE(std::abs((main.top + main.bottom) - (box.top + box.bottom)), 1);
        const LabelCase labels[] = {{"Quorvane", 8, 8}, {"Version 1.0.2.11", 199, 52}};
        for (const LabelCase& label : labels) {
            HWND control = FindDescendant(about.window, "Static", label.text);
            ASSERT_TRUE(control) << label.text;
            RECT rect = RectIn(control, about.window);
            EXPECT_EQ(label.left, rect.left) << label.text;
            EXPECT_EQ(label.top, rect.top) << label.text;
        }
        RECT ok = RectIn(about.ok, about.window);
        EXPECT_EQ((RECT{120, 96, 195, 121}), ok);
        // Round 0 also takes the screenshot while the window is fresh; it closes with OK, and
        // round 1 closes through the system close command.
        if (round == 0) {
            ASSERT_TRUE(MakeForeground(about.window));
            Sleep(300);
            EXPECT_TRUE(CaptureWindow(about.window, ScreenshotPath("about-window.bmp")));
            Press(about.ok); // closed with OK ...
        } else {
            PostMessageA(about.window, WM_SYSCOMMAND, SC_CLOSE, 0); // ... and with the system menu
        }
        ASSERT_TRUE(WaitForWindowGone(about.window));
        // The owner is disabled while the modal window lives and is re-enabled only after it ends,
        // so this waits instead of checking at once.
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(quorvane.form) != FALSE; }));
        first = about.window;
    }
    // When Close yields no exit code, 99 makes the expectation fail.
    EXPECT_EQ(0u, quorvane.Close().value_or(99));
}

TEST(AboutE2E, ACopyWithoutAVersionResourceShowsVersion1) {
    TempFolder folder;
    std::string copy = folder.Path("QuorvaneNoVersion.exe");
    // The empty version list gives a copy with no version for the About window to show.
    ASSERT_TRUE(versiontest::WriteProgramWithVersion(QuorvaneExe(), copy, {}));
    QuorvaneWindow quorvane(copy);
    ASSERT_TRUE(quorvane.Ready());
    AboutWindow about = OpenAbout(quorvane);
    ASSERT_TRUE(about.version);
    EXPECT_EQ("Version 1", TextOf(about.version));
    Press(about.ok);
    ASSERT_TRUE(WaitForWindowGone(about.window));
    EXPECT_EQ(0u, quorvane.Close().value_or(99));
}

TEST(AboutE2E, AProgramFileRenamedWhileRunningShowsVersion1) {
    TempFolder folder;
    std::string copy = folder.Path("QuorvaneCopy.exe");
    ASSERT_TRUE(CopyFileA(QuorvaneExe().c_str(), copy.c_str(), FALSE));
    QuorvaneWindow quorvane(copy);
    ASSERT_TRUE(quorvane.Ready());
    // The rename comes after start-up and before About is pressed, so the version lookup happens
    // only once the file has left the path it was started from.
    ASSERT_TRUE(MoveFileA(copy.c_str(), folder.Path("QuorvaneRenamed.exe").c_str()));
    AboutWindow about = OpenAbout(quorvane);
    ASSERT_TRUE(about.version);
    EXPECT_EQ("Version 1", TextOf(about.version));
    Press(about.ok);
    ASSERT_TRUE(WaitForWindowGone(about.window));
    EXPECT_EQ(0u, quorvane.Close().value_or(99));
}

// A point of the window's frame where the system reports the caption's close button.
std::optional<POINT> CloseButtonPoint(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    // This scans the top 40 rows of the frame and, in each row, the rightmost 59 columns from
    // right to left, hit-testing with screen coordinates, so the first HTCLOSE found lies near the
    // button's top-right corner.
    for (int y = frame.top; y < frame.top + 40; ++y)
        for (int x = frame.right - 1; x > frame.right - 60; --x) {
            LRESULT hit = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (hit == HTCLOSE) return POINT{x - 3, y + 3}; // a little inside the button
        }
    return std::nullopt;
}

enum class CloseWay { CloseButton, Mnemonic, CaptionButton, SystemMenu, AltF4 };

struct CloseCase {
    const char* name;
    CloseWay way;
};

TEST(CloseE2E, EveryWayOfClosingEndsTheProgramWithExitCode0) {
    const CloseCase cases[] = {
        {"the Close button", CloseWay::CloseButton},
        {"Alt+C, the Close button's mnemonic", CloseWay::Mnemonic},
        {"the caption's close button", CloseWay::CaptionButton},
        {"Close in the system menu", CloseWay::SystemMenu},
        {"Alt+F4", CloseWay::AltF4},
    };
    // Each case needs its own program because every way of closing ends it.
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        QuorvaneWindow quorvane;
        ASSERT_TRUE(quorvane.Ready());
        switch (c.way) {
        case CloseWay::CloseButton:
            Press(quorvane.closeButton);
            break;
        case CloseWay::Mnemonic:
            ASSERT_TRUE(MakeForeground(quorvane.form));
            PressKeys({VK_MENU, 'C'});
            break;
        case CloseWay::CaptionButton: {
            ASSERT_TRUE(MakeForeground(quorvane.form));
            std::optional<POINT> point = CloseButtonPoint(quorvane.form);
            ASSERT_TRUE(point);
            ClickAt(*point);
            break;
        }
        case CloseWay::SystemMenu:
            // Alt+Space opens the system menu, C chooses its "Close".
            ASSERT_TRUE(MakeForeground(quorvane.form));
            PressKeys({VK_MENU, VK_SPACE});
            // Pressing C before the menu is open would send the key to the form instead of
            // choosing Close.
            ASSERT_TRUE(WaitUntil([&] {
                GUITHREADINFO info{};
                info.cbSize = sizeof info;
                return GetGUIThreadInfo(0, &info) && (info.flags & GUI_INMENUMODE);
            }));
            PressKeys({'C'});
            break;
        case CloseWay::AltF4:
            ASSERT_TRUE(MakeForeground(quorvane.form));
            PressKeys({VK_MENU, VK_F4});
            break;
        }
        // The wait lasts up to 20000 ms; an empty result means the program is still running.
        std::optional<DWORD> exitCode = quorvane.program.WaitForExit(20000);
        ASSERT_TRUE(exitCode) << "still running";
        EXPECT_EQ(0u, *exitCode);
    }
}

} // namespace
