// Message-handler windows: registration, automatic message numbers, refusal of duplicates and
// of messages the window never passes on, removal of the window with its last handler, and
// windows of another thread.
#include "crashreport/diagnostics/image/win/MessageHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace {

struct Call {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
};

// A handler's object: records its calls and adds its bonus to the result.
struct Recorder {
    explicit Recorder(LRESULT bonus = 0) : bonus(bonus) {}
    LRESULT bonus;
    std::vector<Call> calls;
};

void Record(void* object, HWND, UINT message, WPARAM wParam, LRESULT& result, LPARAM lParam) {
    Recorder* r = static_cast<Recorder*>(object);
    r->calls.push_back({message, wParam, lParam, GetCurrentThreadId()});
    result += r->bonus;
}

MessageHandler HandlerOf(Recorder& r) {
    return {Record, &r};
}

std::string Hex(uintptr_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "$%lx", static_cast<unsigned long>(value));
    return text;
}

bool WaitUntilGone(HWND window) {
    for (int i = 0; i < 200 && IsWindow(window); ++i)
        Sleep(10);
    return !IsWindow(window);
}

class MessageHandlerTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownMessageHandlers(); }
};

TEST_F(MessageHandlerTest, RegistrationNumbersAndDispatch) {
    Recorder a(1), b(10);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(a), 0, 0, 1, 2), 1024u);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(b), 0, 0, 1, 2), 1025u);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(a), 0, 0, 3, 4), 1026u);
    // An identical registration is refused; the same handler with other keys, or another
    // handler for the same message, is not.
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(a), 1024, 0, 1, 2), 0u);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(a), 1024, 0, 1, 5), 1024u);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(b), 1024, 0, 1, 2), 1024u);

    HWND window = HandlerWindowFor(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(HandlerWindowFor(GetCurrentThreadId()), window);
    // Each matching registration is called with the parameters, in registration order; the
    // default procedure's result (0) is what the handlers add to.
    EXPECT_EQ(SendMessageA(window, 1024, 7, 8), 1 + 1 + 10);
    ASSERT_EQ(a.calls.size(), 2u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].wParam, 7u);
    EXPECT_EQ(a.calls[0].lParam, 8);
    EXPECT_EQ(a.calls[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(SendMessageA(window, 1025, 0, 0), 10);
    EXPECT_EQ(SendMessageA(window, 1027, 0, 0), 0); // nobody registered
    EXPECT_EQ(b.calls.size(), 2u);

    // A freed number is chosen again: the first free one from 1024 up.
    UnregisterWindowMessageHandler(HandlerOf(b), 1025, 0, 1, 2);
    Recorder c;
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(c), 0, 0, 9, 9), 1025u);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(c), 0, 0, 9, 9), 1027u);
}

TEST_F(MessageHandlerTest, WindowAndMutexNames) {
    Recorder a;
    ASSERT_NE(RegisterWindowMessageHandler(HandlerOf(a), 0, 0, 0, 0), 0u);
    HWND window = HandlerWindowFor(0);
    ASSERT_TRUE(window);
    char className[128];
    ASSERT_GT(GetClassNameA(window, className, sizeof className), 0);
    const std::string prefix = "ostToolsMsgHandlerWindow" + Hex(GetCurrentThreadId()) + "$";
    EXPECT_EQ(std::string(className).rfind(prefix, 0), 0u) << className;
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_POPUP,
              static_cast<DWORD>(WS_POPUP));
    // The mutex carries the same code address as the class.
    const std::string mutexName = MessageHandlerMutexName();
    EXPECT_EQ(mutexName.rfind("ostToolsMsgHandlerMutex$", 0), 0u) << mutexName;
    EXPECT_EQ(mutexName.substr(mutexName.rfind('$')),
              std::string(className).substr(std::string(className).rfind('$')));
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str());
    EXPECT_TRUE(opened);
    if (opened) CloseHandle(opened);
}

TEST_F(MessageHandlerTest, MessagesTheWindowPassesOn) {
    struct Case {
        UINT message;
        bool passed;
    };
    const Case cases[] = {
        {WM_NULL, false},
        {WM_CREATE, false},
        {WM_CLOSE, false},
        {WM_QUERYENDSESSION, true},
        {WM_ENDSESSION, true},
        {WM_SETTINGCHANGE, true},
        {WM_TIMECHANGE, true},
        {WM_COPYDATA, true},
        {WM_DISPLAYCHANGE, true},
        {WM_NCCREATE, false},
        {WM_TIMER, false},
        {WM_MOUSEMOVE, false},
        {535, false},
        {WM_POWERBROADCAST, true},
        {WM_DEVICECHANGE, true},
        {WM_USER, true},
        {0xC123, true},
    };
    Recorder r;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IsHandlerMessage(cases[i].message), cases[i].passed);
        // A handler for a message that is never passed on would never run: refused. (Message
        // 0 asks for a number to be chosen.)
        if (cases[i].message != 0) {
            EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(r), cases[i].message, 0, i, 0),
                      cases[i].passed ? cases[i].message : 0u);
        }
    }
    HWND window = HandlerWindowFor(0);
    SendMessageA(window, WM_TIMECHANGE, 0, 0);
    SendMessageA(window, WM_DEVICECHANGE, 0x8000, 0);
    SendMessageA(window, WM_TIMER, 1, 0);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].message, static_cast<UINT>(WM_TIMECHANGE));
    EXPECT_EQ(r.calls[1].message, static_cast<UINT>(WM_DEVICECHANGE));
    EXPECT_EQ(RegisterWindowMessageHandler({nullptr, nullptr}, 0, 0, 0, 0), 0u);
}

TEST_F(MessageHandlerTest, WindowGoesWithItsLastHandler) {
    Recorder a, b;
    const UINT first = RegisterWindowMessageHandler(HandlerOf(a), 0, 0, 1, 0);
    const UINT second = RegisterWindowMessageHandler(HandlerOf(a), 0, 0, 2, 0);
    ASSERT_EQ(RegisterWindowMessageHandler(HandlerOf(b), first, 0, 1, 0), first);
    HWND window = HandlerWindowFor(0);
    ASSERT_TRUE(window);
    // Message 0 removes the handler's registrations with these keys for every message.
    UnregisterWindowMessageHandler(HandlerOf(a), 0, 0, 1, 0);
    EXPECT_TRUE(IsWindow(window));
    SendMessageA(window, first, 0, 0);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(b.calls.size(), 1u);
    UnregisterWindowMessageHandler(HandlerOf(b), first, 0, 1, 0);
    UnregisterWindowMessageHandler(HandlerOf(a), 0, 0, 99, 0); // matches nothing
    EXPECT_TRUE(IsWindow(window));
    UnregisterWindowMessageHandler(HandlerOf(a), second, 0, 2, 0);
    EXPECT_FALSE(IsWindow(window)); // destroyed directly: it is this thread's window
    // The next request makes a new window.
    HWND again = HandlerWindowFor(0);
    EXPECT_TRUE(again);
    EXPECT_TRUE(IsWindow(again));
}

// A thread that makes its handler window and pumps messages until it is told to quit.
class PumpThread {
public:
    PumpThread() {
        thread_ = CreateThread(nullptr, 0, Main, this, 0, &id_);
        WaitForSingleObject(ready_, 5000);
    }
    ~PumpThread() {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }
    UINT OwnMessage() const { return ownMessage_; }
    Recorder own;

private:
    static DWORD WINAPI Main(void* self) {
        PumpThread* t = static_cast<PumpThread*>(self);
        t->ownMessage_ = RegisterWindowMessageHandler(HandlerOf(t->own), 0, 0, 1, 1);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists from here
        SetEvent(t->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        return 0;
    }

    HANDLE ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    std::atomic<UINT> ownMessage_{0};
};

TEST_F(MessageHandlerTest, AnotherThreadsWindow) {
    PumpThread worker;
    ASSERT_EQ(worker.OwnMessage(), 1024u);
    HWND window = HandlerWindowFor(worker.Id());
    ASSERT_TRUE(window);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), worker.Id());
    EXPECT_NE(HandlerWindowFor(0), window); // this thread gets its own window

    // A handler added from here runs on the worker's thread.
    Recorder mine(100);
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(mine), 0, worker.Id(), 5, 5), 1025u);
    EXPECT_EQ(SendMessageA(window, 1025, 3, 4), 100);
    ASSERT_EQ(mine.calls.size(), 1u);
    EXPECT_EQ(mine.calls[0].threadId, worker.Id());
    SendMessageA(window, 1024, 0, 0);
    ASSERT_EQ(worker.own.calls.size(), 1u);
    EXPECT_EQ(worker.own.calls[0].threadId, worker.Id());

    // A thread without a window gets none from outside, and no handlers.
    // Process and thread ids come from one pool, so no thread has the process's id.
    const DWORD ownerless = GetCurrentProcessId();
    EXPECT_FALSE(HandlerWindowFor(ownerless));
    EXPECT_EQ(RegisterWindowMessageHandler(HandlerOf(mine), 0, ownerless, 0, 0), 0u);

    // Removing the last handlers from here closes the worker's window on its own thread.
    UnregisterWindowMessageHandler(HandlerOf(mine), 0, worker.Id(), 5, 5);
    EXPECT_TRUE(IsWindow(window));
    UnregisterWindowMessageHandler(HandlerOf(worker.own), 0, worker.Id(), 1, 1);
    EXPECT_TRUE(WaitUntilGone(window));
    EXPECT_FALSE(HandlerWindowFor(worker.Id()));
}

} // namespace
} // namespace qv
