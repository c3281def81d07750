// The exception object's wait for the worker that completes its report (the please-wait
// window's steps, the raised priority), the completion phase that follows, and the end of a
// worker when the process is blocked.
#include "crashreport/pipeline/ExceptionObject.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Waits (at most 10 s, so that a failing test does not hang) until condition holds.
template <class Condition> bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A please-wait window that counts what is done to it (from any thread).
class TCountingAlert final : public IProgressAlert {
public:
    int32_t QV_STDCALL QueryInterface(const TBvGuid&, void** object) override {
        *object = nullptr;
        return kBvNoInterface;
    }
    uint32_t QV_STDCALL AddRef() override { return 1; }
    uint32_t QV_STDCALL Release() override { return 1; }
    std::string QV_STDCALL GetTitle() override { return {}; }
    void QV_STDCALL SetTitle(const char*) override {}
    void QV_STDCALL AddArea(const char*, int64_t) override {}
    void QV_STDCALL ClearAreas() override {}
    void QV_STDCALL AreaDone() override {}
    void QV_STDCALL SetCurrentArea(int32_t) override {}
    void QV_STDCALL SetPosition(int32_t) override {}
    bool QV_STDCALL Show(TWindowHandle, bool) override { return ++shows, true; }
    void QV_STDCALL Close() override { ++closes; }
    void QV_STDCALL ProcessMessages() override { ++turns; }

    std::atomic<int> shows{0}, closes{0}, turns{0};
};

std::atomic<bool> blocked{false};
bool BlockedTest() {
    return blocked.load();
}

// Installs the blocked-process test for one test.
struct TBlockedSeam {
    TBlockedSeam() {
        blocked = false;
        SetProcessBlockedTest(&BlockedTest);
    }
    ~TBlockedSeam() { SetProcessBlockedTest(nullptr); }
};

TEST(ExceptionCompletion, WaitsInStepsWithThePleaseWaitWindowWhenItIsWanted) {
    struct TRow {
        bool plWaitBox;
        bool hasWindow;
        bool expectWindow;
    };
    const TRow rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TRow& row = rows[i];
        TFakeExceptionPlatform platform;
        TCountingAlert alert;
        platform.pleaseWait = row.hasWindow ? &alert : nullptr;
        TFakeReportBuilder builder;
        TExceptionSettings settings;
        // The worker finishes only after the waiter has turned the window's messages twice.
        builder.duringCompletion = [&](TIBvException&) {
            if (row.expectWindow) Eventually([&] { return alert.turns >= 2; });
        };
        TBvRef<TIBvException> exception = settings.Create();
        ASSERT_TRUE(exception);
        exception->WriteBoolean("PlWaitBox", row.plWaitBox);
        const std::string text = exception->GetReport(true);
        EXPECT_NE(text.find("main=complete"), std::string::npos) << "row " << i;
        EXPECT_TRUE(exception->ReportComplete()) << "row " << i;
        EXPECT_EQ(platform.workersStarted, 1) << "row " << i;
        EXPECT_EQ(alert.shows, row.expectWindow ? 1 : 0) << "row " << i;
        EXPECT_EQ(alert.closes, row.expectWindow ? 1 : 0) << "row " << i;
        EXPECT_EQ(alert.turns >= 2, row.expectWindow) << "row " << i << ": " << alert.turns;
        EXPECT_EQ(platform.raisedWorkers.size(), row.expectWindow ? 1u : 0u) << "row " << i;
    }
}

std::atomic<int> completionPhaseCalls{0};
std::atomic<int> phaseSeen{0};
void QV_STDCALL CompletionPhaseHandler(IBvException* exception, bool& handled) {
    ++completionPhaseCalls;
    phaseSeen = exception->Phase();
    handled = true; // late phases cannot suppress anything: every handler still runs
}

TEST(ExceptionCompletion, ALateExceptionEntersPhaseFourWhenItsReportIsComplete) {
    struct TRow {
        uint8_t phaseAtCompletion;
        uint8_t phaseAfter;
        int handlerCalls;
    };
    const TRow rows[] = {{3, 4, 1}, {2, 2, 0}, {1, 1, 0}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TRow& row = rows[i];
        TFakeExceptionPlatform platform;
        TFakeReportBuilder builder;
        TExceptionSettings settings;
        ClearHandlerLists();
        AddExceptionHandler(&CompletionPhaseHandler, kCallOnHandlingThread, 4);
        completionPhaseCalls = 0;
        phaseSeen = 0;
        TBvRef<TIBvException> exception = settings.Create();
        ASSERT_TRUE(exception);
        exception->ChangePhase(row.phaseAtCompletion);
        exception->GetReport(true);
        // The phase change follows the completion on the worker: wait for its end.
        ASSERT_TRUE(Eventually([&] { return platform.workersFinished == 1; })) << "row " << i;
        EXPECT_EQ(exception->Phase(), row.phaseAfter) << "row " << i;
        EXPECT_EQ(completionPhaseCalls, row.handlerCalls) << "row " << i;
        if (row.handlerCalls) {
            EXPECT_EQ(phaseSeen, 4) << "row " << i;
        }
        ClearHandlerLists();
    }
}

TEST(ExceptionCompletion, ABlockedProcessEndsTheWorkerInsteadOfWaitingForIt) {
    struct TRow {
        bool blockedAtDestruction;
        int ended;
    };
    const TRow rows[] = {{true, 1}, {false, 0}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TRow& row = rows[i];
        TBlockedSeam seam;
        TFakeExceptionPlatform platform;
        TFakeReportBuilder builder;
        TExceptionSettings settings;
        std::atomic<bool> entered{false}, release{false};
        builder.duringCompletion = [&](TIBvException&) {
            entered = true;
            Eventually([&] { return release.load(); });
        };
        platform.onEnd = [&] { release = true; };
        TBvRef<TIBvException> exception = settings.Create();
        ASSERT_TRUE(exception);
        exception->StartCompletion();
        ASSERT_TRUE(Eventually([&] { return entered.load(); })) << "row " << i;
        blocked = row.blockedAtDestruction;
        if (row.blockedAtDestruction) {
            // Nobody waits for the worker of a blocked process: the report stays as it is.
            EXPECT_NE(exception->GetReport(true).find("main=placeholder"), std::string::npos)
                << "row " << i;
        }
        std::thread late([&] {
            std::this_thread::sleep_for(50ms);
            release = true;
        });
        exception = nullptr;
        // Either way the worker is gone when the object is.
        EXPECT_EQ(platform.workersFinished, 1) << "row " << i;
        late.join();
        EXPECT_EQ(platform.workersEnded, row.ended) << "row " << i;
    }
}

TEST(ExceptionCompletion, ABlockedProcessCompletesOnTheCallingThread) {
    TBlockedSeam seam;
    blocked = true;
    TFakeExceptionPlatform platform;
    TFakeReportBuilder builder;
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    EXPECT_NE(exception->GetReport(true).find("main=complete"), std::string::npos);
    EXPECT_EQ(platform.workersStarted, 0);
    EXPECT_EQ(builder.completingThread, TFakeExceptionPlatform::kMainThread);
}

} // namespace
} // namespace qv
