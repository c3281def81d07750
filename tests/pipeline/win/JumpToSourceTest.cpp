// Jump to source against a fake development environment on another thread of this process: its
// main window (kIdeMainWindowClass) and top-level handler windows that record what they are
// sent. Only the handler windows of the environment's thread get the message (letter case of
// the class name ignored), with this process's id and the line; a thread id that merely begins
// with the environment's does not count; without the main window nothing is sent.
#include "crashreport/pipeline/win/JumpToSource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace {

// One jump message as the recorder saw it: the class of the window it reached, its wParam (the
// sender's process id) and a copy of the line that lParam points to.
struct TReceived {
    std::string className;
    WPARAM processId;
    std::string line;
};

// Guards received, which the recorder fills on the environment's thread and the test reads on its
// own.
std::mutex receivedLock;
std::vector<TReceived> received;
// Stays 0 until the test registers the message, so the recorder ignores everything before that.
UINT jumpMessage = 0;

// The window procedure of every class the environment makes: only the jump message is recorded and
// answered with 1, and the test expects JumpToSource's count to match the windows that recorded
// it.
LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == jumpMessage && jumpMessage != 0) {
        char name[256] = {};
        GetClassNameA(window, name, sizeof name);
        std::lock_guard<std::mutex> hold(receivedLock);
        // lParam is read as a C string in this process, so the copy works only because sender and
        // receiver share one address space.
        received.push_back({name, wParam, reinterpret_cast<const char*>(lParam)});
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Shared by the test thread and the environment's thread; the test reads it only after ready is
// set.
struct TEnvironment {
    bool withMainWindow;
    DWORD otherThreadId; // a thread whose handler window the environment's thread also makes
    HANDLE ready;
    std::vector<std::string> classes;
    bool allCreated = false;
};

// Returns null when the class cannot be registered, for instance when a class of that name still
// exists; only registered names enter classes, so the test's count of classes also catches failed
// registrations.
HWND Make(TEnvironment& environment, const std::string& className, bool handlerStyle) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &Recorder;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassA(&windowClass)) return nullptr;
    environment.classes.push_back(className);
    // The message-handler window's styles: hidden tool window, popup.
    return CreateWindowExA(handlerStyle ? WS_EX_TOOLWINDOW : 0, className.c_str(), "",
                           handlerStyle ? WS_POPUP : WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Each window is created on this thread, so all of them belong to it; SetEvent comes after
// creation so that the jump never runs against missing windows.
DWORD WINAPI EnvironmentThread(void* raw) {
    auto& environment = *static_cast<TEnvironment*>(raw);
    const DWORD self = GetCurrentThreadId();
    char upper[64];
    // The same handler class name in capitals (%X), which must still match.
    wsprintfA(upper, "OSTTOOLSMSGHANDLERWINDOW$%X$2", static_cast<unsigned>(self));
    std::vector<HWND> windows = {
        environment.withMainWindow ? Make(environment, kIdeMainWindowClass, false) : nullptr,
        Make(environment, IdeHandlerClassPrefix(self) + "$401000", true),
        Make(environment, upper, true),
        Make(environment, IdeHandlerClassPrefix(self) + "0$401000", true),
        Make(environment, IdeHandlerClassPrefix(environment.otherThreadId) + "$401000", true),
        Make(environment, "SomethingElse", true),
    };
    // windows[0] is null by design when there is no main window, so only the handler windows must
    // all exist.
    environment.allCreated =
        std::all_of(windows.begin() + 1, windows.end(), [](HWND w) { return w != nullptr; }) &&
        (windows[0] || !environment.withMainWindow);
    SetEvent(environment.ready);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    // The windows go first, then the classes, so the next round can register the same names again.
    for (HWND window : windows)
        if (window) DestroyWindow(window);
    for (const std::string& name : environment.classes)
        UnregisterClassA(name.c_str(), GetModuleHandleA(nullptr));
    return 0;
}

TEST(JumpToSource, SendsTheLineToTheEnvironmentsHandlerWindows) {
    jumpMessage = RegisterWindowMessageA("BrevantaIdeJumpCommand");
    ASSERT_NE(jumpMessage, 0u);
    const std::string line = "0045A1B2 +012 Quorvane.exe fMain 120 +3 TMainForm.GoButtonClick";
    // Without the main window nothing may be sent; with it, both matching handler windows get the
    // line.
    for (bool withMainWindow : {false, true}) {
        SCOPED_TRACE(withMainWindow ? "with main window" : "without main window");
        received.clear();
        // otherThreadId is the test thread, so a handler class made for it must not receive the
        // line.
        TEnvironment environment{
            withMainWindow, GetCurrentThreadId(), CreateEventA(nullptr, TRUE, FALSE, nullptr), {}};
        DWORD threadId = 0;
        HANDLE thread = CreateThread(nullptr, 0, &EnvironmentThread, &environment, 0, &threadId);
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(environment.ready, 10000), WAIT_OBJECT_0);
        // Five handler classes, plus the main window's class when there is one.
        ASSERT_EQ(environment.classes.size(), withMainWindow ? 6u : 5u);
        if (!environment.allCreated) {
            PostThreadMessageA(threadId, WM_QUIT, 0, 0);
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
            CloseHandle(environment.ready);
            GTEST_SKIP() << "windows cannot be created here (run under scripts/with-xvfb)";
        }
        const int answered = JumpToSource(line.c_str());
        // After the quit and the join, the environment's thread no longer writes received.
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        CloseHandle(environment.ready);
        std::lock_guard<std::mutex> hold(receivedLock);
        if (!withMainWindow) {
            EXPECT_EQ(answered, 0);
            EXPECT_TRUE(received.empty());
            continue;
        }
        EXPECT_EQ(answered, 2);
        ASSERT_EQ(received.size(), 2u);
        std::vector<std::string> names;
        for (const TReceived& got : received) {
            names.push_back(got.className);
            EXPECT_EQ(got.processId, GetCurrentProcessId()) << got.className;
            EXPECT_EQ(got.line, line) << got.className;
        }
        // Sorted because the order in which the windows are reached is not fixed.
        std::sort(names.begin(), names.end());
        char upper[64];
        wsprintfA(upper, "OSTTOOLSMSGHANDLERWINDOW$%X$2", static_cast<unsigned>(threadId));
        EXPECT_EQ(names,
                  (std::vector<std::string>{upper, IdeHandlerClassPrefix(threadId) + "$401000"}));
    }
}

TEST(JumpToSource, HandlerClassNames) {
    // The prefix uses the thread id in lower-case hex.
    EXPECT_EQ(IdeHandlerClassPrefix(0x1A2B), "ostToolsMsgHandlerWindow$1a2b");
    const std::string prefix = IdeHandlerClassPrefix(0x1A);
    // Accepted: the bare prefix, or the prefix followed by '$', in any letter case; an id that
    // only starts with 1a, a shorter id, another word or an empty name is refused.
    const std::pair<const char*, bool> cases[] = {
        {"ostToolsMsgHandlerWindow$1a", true},
        {"ostToolsMsgHandlerWindow$1a$401000", true},
        {"OSTTOOLSMSGHANDLERWINDOW$1A$401000", true},
        {"ostToolsMsgHandlerWindow$1a2b$401000", false},
        {"ostToolsMsgHandlerWindow$1", false},
        {"ostToolsMsgHandlerMutex$1a$401000", false},
        {"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IsIdeHandlerClass(cases[i].first, prefix), cases[i].second) << "case " << i;
    EXPECT_FALSE(IsIdeHandlerClass(nullptr, prefix));
    EXPECT_EQ(JumpToSource(nullptr), 0);
}

} // namespace
} // namespace qv
