// The worker that completes an exception's report, on the Win32 platform under Wine: it starts
// above normal priority and runs at the highest while someone waits for it with the please-wait
// window, and a blocked process ends it at the object's destruction instead of waiting for a
// thread that would never finish, unless the worker holds the loader lock itself.
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/ExceptionPlatformWin.h"
#include "crashreport/pipeline/win/LoaderLock.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

namespace qv {
namespace {

std::atomic<bool> blocked{false};
bool BlockedTest() {
    return blocked.load();
}

class TEvent {
public:
    TEvent() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~TEvent() { CloseHandle(handle_); }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

TEST(ExceptionWorkerWin, RunsAtTheHighestPriorityWhileAWaiterShowsThePleaseWaitWindow) {
    ASSERT_EQ(ExceptionPlatform(), &Win32ExceptionPlatform());
    TFakeReportBuilder builder;
    TExceptionSettings settings;
    std::atomic<int> startPriority{THREAD_PRIORITY_ERROR_RETURN};
    std::atomic<int> laterPriority{THREAD_PRIORITY_ERROR_RETURN};
    builder.duringCompletion = [&](TIBvException&) {
        startPriority = GetThreadPriority(GetCurrentThread());
        for (int i = 0;
             i < 1000 && GetThreadPriority(GetCurrentThread()) != THREAD_PRIORITY_HIGHEST; ++i)
            Sleep(10);
        laterPriority = GetThreadPriority(GetCurrentThread());
    };
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    ASSERT_NE(exception->PleaseWait(), nullptr);
    exception->WriteBoolean("PlWaitBox", true);
    // Started first so that the start priority is read before anyone waits.
    exception->StartCompletion();
    for (int i = 0; i < 1000 && startPriority == THREAD_PRIORITY_ERROR_RETURN; ++i)
        Sleep(10);
    EXPECT_NE(exception->GetReport(true).find("main=complete"), std::string::npos);
    EXPECT_EQ(startPriority, THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(laterPriority, THREAD_PRIORITY_HIGHEST);
}

TEST(ExceptionWorkerWin, ABlockedProcessEndsAWorkerThatWouldNeverFinish) {
    ASSERT_EQ(ExceptionPlatform(), &Win32ExceptionPlatform());
    blocked = false;
    SetProcessBlockedTest(&BlockedTest);
    TFakeReportBuilder builder;
    TExceptionSettings settings;
    TEvent entered, never;
    builder.duringCompletion = [&](TIBvException&) {
        SetEvent(entered.Get());
        WaitForSingleObject(never.Get(), INFINITE); // a lock that never comes free
    };
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    exception->StartCompletion();
    ASSERT_EQ(WaitForSingleObject(entered.Get(), 10000), WAIT_OBJECT_0);
    HANDLE worker =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, exception->WorkerThreadId());
    ASSERT_NE(worker, nullptr);
    blocked = true;
    exception = nullptr; // returns: the worker was ended, not waited for
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(worker, &code));
    EXPECT_EQ(code, 1u); // the end code of the platform's TerminateThread, not a normal return
    CloseHandle(worker);
    SetProcessBlockedTest(nullptr);
}

// Whether the loader lock comes free within the time (tried without waiting for it).
bool LoaderLockFreeWithin(DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        if (TLoaderLockTry().Taken()) return true;
        Sleep(10);
    } while (GetTickCount() - start < ms);
    return false;
}

// A worker that ends while the process counts as blocked holds the loader lock for its exit
// (the libraries' detach routines). Ended there, it would keep that lock for good and the
// process could never start a thread or end again; it must be let go instead.
TEST(ExceptionWorkerWin, AWorkerHoldingTheLoaderLockIsNotEndedThere) {
    ASSERT_EQ(ExceptionPlatform(), &Win32ExceptionPlatform());
    blocked = false;
    SetProcessBlockedTest(&BlockedTest);
    TFakeReportBuilder builder;
    TExceptionSettings settings;
    TEvent holding;
    builder.duringCompletion = [&](TIBvException&) {
        const TLoaderLockTry held; // nobody else holds it here
        if (!held.Taken()) return;
        SetEvent(holding.Get());
        Sleep(300); // a slow detach routine
    };
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    exception->StartCompletion();
    ASSERT_EQ(WaitForSingleObject(holding.Get(), 10000), WAIT_OBJECT_0);
    HANDLE worker =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, exception->WorkerThreadId());
    ASSERT_NE(worker, nullptr);
    blocked = true;
    exception = nullptr;
    blocked = false;
    SetProcessBlockedTest(nullptr);
    EXPECT_TRUE(LoaderLockFreeWithin(5000)) << "the worker was ended holding the loader lock";
    EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(worker, &code));
    EXPECT_EQ(code, 0u) << "the worker was ended rather than left to finish";
    CloseHandle(worker);
}

} // namespace
} // namespace qv
