// The exception object's Win32 platform under Wine: the synchronous handler pass through the
// first thread's message-handler window (answer 777, the 1500 ms probe, no pass for a freeze, a
// paused first thread released for the pass), the object-validity test on real objects, and the
// built-in report plug-ins.
#include "crashreport/diagnostics/image/win/MessageHandler.h"
#include "crashreport/pipeline/ExceptionClasses.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/ExceptionPlatformWin.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThreadPause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace qv {
namespace {

std::atomic<DWORD> mainModeThread{0};
std::atomic<DWORD> fallbackModeThread{0};
std::atomic<int> mainModeCalls{0};
std::atomic<int> pumpTurns{0}; // turns of the first thread's message loop

// Whether the first thread's message loop stands still for a while (asked from another thread).
bool MainLoopStandsStill() {
    Sleep(100);
    const int before = pumpTurns;
    Sleep(300);
    return pumpTurns == before;
}

void QV_STDCALL OnMainThread(IBvException*, bool& handled) {
    mainModeThread = GetCurrentThreadId();
    ++mainModeCalls;
    handled = true;
}
void QV_STDCALL OnMainThreadOrHere(IBvException*, bool&) {
    fallbackModeThread = GetCurrentThreadId();
}

// Fires the exception handlers of phase 1 on a handling thread of its own while the first
// thread pumps messages (pump = true) or sits in a wait that dispatches nothing.
struct TFiring {
    bool handled = false;
    DWORD handlingThread = 0;
    DWORD elapsedMs = 0;
};

TFiring FireFromHandlingThread(IBvException* exception, bool pump,
                               const std::function<void()>& before = nullptr,
                               const std::function<void()>& after = nullptr) {
    TFiring firing;
    std::atomic<bool> done{false};
    std::thread handling([&] {
        firing.handlingThread = GetCurrentThreadId();
        if (before) before();
        const DWORD start = GetTickCount();
        RaiseHandlerEvent(nullptr, kEventException, 0, firing.handled, exception);
        firing.elapsedMs = GetTickCount() - start;
        if (after) after();
        done = true;
    });
    while (pump && !done) {
        ++pumpTurns;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    handling.join();
    return firing;
}

class ExceptionSyncPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FirstThreadId(), GetCurrentThreadId()) << "tests run on the first thread";
        ASSERT_TRUE(PrepareMainThreadHandlerWindow());
        ASSERT_NE(HandlerFiringMessage(), 0u);
        ClearHandlerLists();
        AddExceptionHandler(OnMainThread, kCallOnMainThread, 1);
        AddExceptionHandler(OnMainThreadOrHere, kCallOnMainThreadOrHere, 1);
        mainModeThread = fallbackModeThread = 0;
        mainModeCalls = 0;
    }
    void TearDown() override { ClearHandlerLists(); }

    TBvRef<TIBvException> Create(TExceptionKind kind) {
        TExceptionCreateParams params;
        params.kind = kind;
        TBvRef<TIBvException> exception = CreateException(params);
        EXPECT_TRUE(exception);
        exception->SetCallHandlers(true);
        exception->ChangePhase(1);
        return exception;
    }
};

TEST_F(ExceptionSyncPass, MainThreadAnswers777AndRunsCallMode1) {
    TBvRef<TIBvException> exception = Create(kKindNormal);
    const TFiring firing = FireFromHandlingThread(exception.Get(), true);
    EXPECT_TRUE(firing.handled);
    EXPECT_EQ(mainModeThread.load(), GetCurrentThreadId());
    EXPECT_EQ(fallbackModeThread.load(), 0u) << "handled by the call-mode-1 handler first";
    ASSERT_NE(HandlerFiringMessage(), 0u);
    // The answer itself.
    DWORD_PTR answer = 0;
    std::thread asker([&] {
        SendMessageTimeoutA(HandlerWindowFor(FirstThreadId()), HandlerFiringMessage(), 1, 0,
                            SMTO_NORMAL, 5000, &answer);
    });
    while (answer == 0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    asker.join();
    EXPECT_EQ(answer, 777u);
}

TEST_F(ExceptionSyncPass, CallMode2FallsBackWhenTheMainThreadDoesNotAnswer) {
    TBvRef<TIBvException> exception = Create(kKindNormal);
    const TFiring firing = FireFromHandlingThread(exception.Get(), false);
    EXPECT_FALSE(firing.handled);
    EXPECT_EQ(mainModeCalls.load(), 0);
    EXPECT_EQ(fallbackModeThread.load(), firing.handlingThread);
    EXPECT_GE(firing.elapsedMs, 1400u) << "the probe waits 1500 ms";
    // The probe that timed out reaches the main thread later and does nothing there.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    EXPECT_EQ(mainModeCalls.load(), 0);
}

TEST_F(ExceptionSyncPass, NoSynchronousPassForAFreeze) {
    TBvRef<TIBvException> exception = Create(kKindFreeze);
    const TFiring firing = FireFromHandlingThread(exception.Get(), true);
    EXPECT_EQ(mainModeCalls.load(), 0);
    EXPECT_EQ(fallbackModeThread.load(), firing.handlingThread);
    EXPECT_LT(firing.elapsedMs, 1400u) << "the main thread was not even asked";
}

// The handling thread pauses the application's threads; the first thread, paused in its message
// loop, is released for the pass and paused again afterwards.
TEST_F(ExceptionSyncPass, APausedMainThreadIsReleasedForThePass) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    // Installed by the first pause of the process; a test before this one may have removed them.
    InstallMessageHooks();
    TBvRef<TIBvException> exception = Create(kKindNormal);
    std::atomic<bool> stoodStillBefore{false}, stoodStillAfter{false};
    const TFiring firing = FireFromHandlingThread(
        exception.Get(), true,
        [&] {
            SuspendApplicationThreads(true, GetCurrentThreadId());
            stoodStillBefore = MainLoopStandsStill();
        },
        [&] {
            stoodStillAfter = MainLoopStandsStill();
            SuspendApplicationThreads(false, 0);
        });
    EXPECT_TRUE(stoodStillBefore) << "the first thread was paused";
    EXPECT_TRUE(firing.handled);
    EXPECT_EQ(mainModeThread.load(), GetCurrentThreadId());
    EXPECT_TRUE(stoodStillAfter) << "and paused again after the pass";
    CloseThreadInfoBuffer();
    // After the resume the first thread is not held back by a later pass.
    mainModeThread = 0;
    TBvRef<TIBvException> later = Create(kKindNormal);
    std::atomic<bool> stoodStill{true};
    const TFiring laterFiring = FireFromHandlingThread(
        later.Get(), true, nullptr, [&] { stoodStill = MainLoopStandsStill(); });
    EXPECT_TRUE(laterFiring.handled);
    EXPECT_EQ(mainModeThread.load(), GetCurrentThreadId());
    EXPECT_FALSE(stoodStill);
}

TEST(ExceptionPlatformWin, ValidityTestOnRealObjects) {
    const std::range_error object("r");
    EXPECT_TRUE(IsValidObject(&object));
    bool onOtherThread = true;
    std::thread([&] { onOtherThread = PrepareMainThreadHandlerWindow(); }).join();
    EXPECT_FALSE(onOtherThread);
    std::vector<uint32_t> garbage(16, 0x12345678);
    EXPECT_FALSE(IsValidObject(garbage.data()));
    EXPECT_FALSE(IsValidObject(reinterpret_cast<const void*>(0x10)));
    EXPECT_FALSE(IsValidObject(nullptr));
}

TEST(ExceptionPlatformWin, ModuleProcessAndHardwareListsAreRegistered) {
    std::vector<std::string> names;
    for (const TReportPlugin& plugin : ReportPlugins()) {
        names.push_back(plugin.name + "|" + plugin.description + "|" +
                        (plugin.ownSection ? "section" : "header"));
    }
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "modules|list of loaded modules|section");
    EXPECT_EQ(names[1], "processes|list of running processes|section");
    EXPECT_EQ(names[2], "hardware|list of installed hardware|section");
    TReportPlugin modules;
    ASSERT_TRUE(FindReportPlugin("modules", modules));
    EXPECT_NE(ReportPluginText(modules, nullptr).find("pipeline_win32_tests.exe"),
              std::string::npos);
}

} // namespace
} // namespace qv
