// The exception object's report: first version and completion through the report builder,
// the cached text and its version, change brackets and the report listeners.
#include "crashreport/pipeline/ExceptionObject.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// One entry for each call of Listener: the completeness flag and the text it was given.
struct THeard {
    bool complete;
    std::string text;
};
// Globals, because the listeners are plain function pointers with no context of their own. SetUp
// clears both lists before each test.
std::vector<THeard> heard;
std::vector<std::string> order;

void QV_STDCALL Listener(bool complete, const char* text, IBvException*) {
    heard.push_back({complete, text});
    order.push_back("procedure");
}
void QV_STDCALL OtherListener(bool, const char*, IBvException*) {
    order.push_back("other procedure");
}
// object is the char array passed at registration, so order records which method listener ran.
void QV_STDCALL MethodListener(void* object, bool, const char*, IBvException*) {
    order.push_back(static_cast<const char*>(object));
}
// Appends to order before throwing, so the test can check that it ran and that the next listener
// still ran after it.
void QV_STDCALL ThrowingListener(bool, const char*, IBvException*) {
    order.push_back("throwing");
    throw std::runtime_error("listener failed");
}

// A non-const array, so it can be passed as the registration's void* object.
char methodName[] = "method";

// Members are built in declaration order: the fake platform, then the fake report builder, then
// the settings whose Create builds each exception on top of them.
class ExceptionListeners : public ::testing::Test {
protected:
    void SetUp() override {
        heard.clear();
        order.clear();
    }
    TFakeExceptionPlatform platform;
    TFakeReportBuilder builder;
    TExceptionSettings settings;
};

TEST_F(ExceptionListeners, NothingInstalledGivesAnEmptyReport) {
    // Removes the builder the fixture installed. Without one, the text is empty and counts as
    // complete, and the header exists but holds no items.
    SetReportBuilder(nullptr);
    TBvRef<TIBvException> exception = settings.Create();
    EXPECT_EQ(exception->ReportText(), "");
    EXPECT_TRUE(exception->ReportComplete());
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->ItemCount(), 0);
}

TEST_F(ExceptionListeners, FirstVersionThenCompletionOnTheWorker) {
    TBvRef<TIBvException> exception = settings.Create();
    EXPECT_EQ(builder.firstVersions.load(), 0); // built on first use
    // GetReport(false) returns the first version with its placeholder and leaves the report
    // incomplete. ReportText then completes it on a worker thread.
    EXPECT_EQ(exception->GetReport(false), "first=version 1\nmain=placeholder\n");
    EXPECT_FALSE(exception->ReportComplete());
    EXPECT_EQ(exception->ReportText(), "first=version 1\ndone=yes\nmain=complete\n");
    EXPECT_TRUE(exception->ReportComplete());
    EXPECT_EQ(builder.firstVersions.load(), 1);
    EXPECT_EQ(builder.completions.load(), 1);
    EXPECT_EQ(platform.workersStarted.load(), 1);
    // The completion ran on the worker rather than the main thread, and WorkerThreadId names that
    // same thread.
    EXPECT_NE(builder.completingThread.load(), TFakeExceptionPlatform::kMainThread);
    EXPECT_EQ(exception->WorkerThreadId(), builder.completingThread.load());
    // Once complete, the text is cached: no further assembling.
    const int assemblies = builder.assemblies;
    exception->ReportText();
    EXPECT_EQ(builder.assemblies.load(), assemblies);
}

TEST_F(ExceptionListeners, CompleteAtOnceRunsOnTheCallingThread) {
    TExceptionCreateParams params;
    // With this flag the first version is built during Create and the completion runs on the
    // calling thread, so no worker is started.
    params.completeAtOnce = true;
    TBvRef<TIBvException> exception = settings.Create(params);
    EXPECT_EQ(builder.firstVersions.load(), 1); // at creation
    EXPECT_EQ(exception->ReportText(), "first=version 1\ndone=yes\nmain=complete\n");
    EXPECT_EQ(platform.workersStarted.load(), 0);
    EXPECT_EQ(builder.completingThread.load(), TFakeExceptionPlatform::kMainThread);
}

// The worker spins until Destroying() turns true, so Reset must set that flag before it waits for
// the worker, or the test would hang.
TEST_F(ExceptionListeners, DestroyingStopsTheCompletion) {
    std::atomic<bool> sawDestroying{false};
    std::atomic<bool> started{false};
    builder.duringCompletion = [&](TIBvException& exception) {
        started = true;
        while (!exception.Destroying()) std::this_thread::yield();
        sawDestroying = true;
    };
    TBvRef<TIBvException> exception = settings.Create();
    // Waiting for started ensures that Reset arrives while the completion is still running.
    exception->StartCompletion();
    while (!started) std::this_thread::yield();
    exception.Reset(); // waits for the worker, which sees the flag
    EXPECT_TRUE(sawDestroying);
}

// Registering calls the listener once with the current, incomplete text. Registering the same
// procedure again only sets its critical flag and makes no second call. Registering it with false
// clears the flag again.
TEST_F(ExceptionListeners, RegistrationCallsOnceWithTheCurrentText) {
    TBvRef<TIBvException> exception = settings.Create();
    exception->AddReportListener(Listener, false);
    exception->AddReportListener(Listener, true); // only updates the critical flag
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].complete);
    EXPECT_EQ(heard[0].text, "first=version 1\nmain=placeholder\n");
    EXPECT_TRUE(exception->CriticalListenerExists());
    exception->AddReportListener(Listener, false);
    EXPECT_FALSE(exception->CriticalListenerExists());
    EXPECT_EQ(heard.size(), 1u);
}

// Registration calls each listener once, and order.clear() discards those calls. A change then
// calls the procedures in registration order, and the methods after them. The exception from
// ThrowingListener does not stop OtherListener.
TEST_F(ExceptionListeners, ProceduresFirstThenMethodsAndAThrowingOneIsSkipped) {
    TBvRef<TIBvException> exception = settings.Create();
    exception->AddReportListener(MethodListener, methodName, false);
    exception->AddReportListener(ThrowingListener, false);
    exception->AddReportListener(OtherListener, false);
    order.clear();
    // Adopt takes the reference that ReportHeader returns without adding one more.
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    header->SetContent("user", "someone");
    EXPECT_EQ(order, (std::vector<std::string>{"throwing", "other procedure", "method"}));
    exception->RemoveReportListener(ThrowingListener);
    exception->RemoveReportListener(MethodListener, methodName);
    order.clear();
    header->SetContent("user", "someone else");
    EXPECT_EQ(order, (std::vector<std::string>{"other procedure"}));
}

// Brackets nest by count. The two changes are announced together, and the version rises by one,
// only when the outermost EndChange runs. The header field comes after the first line, and the
// section field comes after the placeholder.
TEST_F(ExceptionListeners, ChangesInsideABracketNotifyOnceAtTheOutermostEnd) {
    TBvRef<TIBvException> exception = settings.Create();
    exception->AddReportListener(Listener, false);
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    auto sections = TBvRef<IBvFields>::Adopt(exception->ReportSections());
    heard.clear();
    const uint64_t version = exception->ReportVersion();
    exception->BeginChange();
    exception->BeginChange();
    header->SetContent("a", "1");
    sections->SetContent("b", "2");
    exception->EndChange();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(exception->ReportVersion(), version);
    exception->EndChange();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "first=version 1\na=1\nmain=placeholder\nb=2\n");
    EXPECT_EQ(exception->ReportVersion(), version + 1);
    // An unbalanced EndChange does nothing; a bracket without changes notifies nobody.
    exception->EndChange();
    exception->BeginChange();
    exception->EndChange();
    EXPECT_EQ(heard.size(), 1u);
    // Without a bracket every change notifies.
    header->SetContent("a", "3");
    // Setting the value a field already holds is not a change.
    header->SetContent("a", "3"); // no change: no notification
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(ExceptionListeners, WritingTheTextKeepsTheVersion) {
    TBvRef<TIBvException> exception = settings.Create();
    exception->AddReportListener(Listener, false);
    heard.clear();
    const uint64_t version = exception->ReportVersion();
    // The text is replaced without moving the version, but listeners are still told of it.
    exception->SetReportText("replaced");
    EXPECT_EQ(exception->ReportVersion(), version);
    EXPECT_EQ(exception->GetReport(false), "replaced");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "replaced");
    // A change drops the cached text.
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    header->SetContent("x", "y");
    EXPECT_EQ(exception->GetReport(false), "first=version 1\nx=y\nmain=placeholder\n");
}

// A change made by another thread while the text is being assembled: the assembled (stale) text
// is returned but not kept, so the next request sees the change.
TEST_F(ExceptionListeners, CachedTextKeptOnlyWhenTheVersionDidNotMove) {
    TBvRef<TIBvException> exception = settings.Create();
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    std::atomic<int> raced{0};
    // fetch_add lets only the first assembly start the changer. The changer is joined before the
    // hook returns, so the version moves while that first assembly is still in progress.
    builder.afterAssembly = [&] {
        if (raced.fetch_add(1) != 0) return;
        std::thread changer([&] { header->SetContent("late", "change"); });
        changer.join();
    };
    const std::string stale = exception->GetReport(false);
    EXPECT_EQ(stale.find("late"), std::string::npos);
    builder.afterAssembly = nullptr;
    const int assemblies = builder.assemblies;
    const std::string fresh = exception->GetReport(false);
    EXPECT_NE(fresh.find("late=change"), std::string::npos);
    // Exactly one further assembly was needed, because the stale text was not kept.
    EXPECT_EQ(builder.assemblies.load(), assemblies + 1);
    // Now the version holds still, so the text is kept.
    EXPECT_EQ(exception->GetReport(false), fresh);
    EXPECT_EQ(builder.assemblies.load(), assemblies + 1);
}

// Two threads change the report at once while a third reads it: no stale text stays cached.
// (Changes made while another thread's bracket is open, such as a reader's locked field access,
// are counted together at that bracket's end, so the version moves at most once per change.)
TEST_F(ExceptionListeners, ConcurrentChangesAndReads) {
    TBvRef<TIBvException> exception = settings.Create();
    auto header = TBvRef<IBvFields>::Adopt(exception->ReportHeader());
    const uint64_t version = exception->ReportVersion();
    constexpr int kChanges = 200;
    // Each SetContent writes a new value, so each moves the version at most once. That gives the
    // bound of 2 * kChanges. Changes merged inside the reader's brackets can leave the total
    // lower.
    auto writer = [&](const char* name) {
        for (int i = 1; i <= kChanges; ++i) header->SetContent(name, std::to_string(i).c_str());
    };
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) exception->GetReport(false);
    });
    std::thread first(writer, "first writer");
    std::thread second(writer, "second writer");
    first.join();
    second.join();
    done = true;
    reader.join();
    EXPECT_GT(exception->ReportVersion(), version);
    EXPECT_LE(exception->ReportVersion(), version + 2 * kChanges);
    // Both writers' last values must appear, which shows that no text assembled before the final
    // changes stayed cached.
    const std::string text = exception->GetReport(false);
    EXPECT_NE(text.find("first writer=200"), std::string::npos) << text;
    EXPECT_NE(text.find("second writer=200"), std::string::npos) << text;
}

TEST_F(ExceptionListeners, CompletionNotifiesWithCompleteOnce) {
    TBvRef<TIBvException> exception = settings.Create();
    // Registration notifies once, and heard.clear() drops that call. ReportText then completes the
    // report, and the critical listener hears the complete text exactly once, with complete set.
    exception->AddReportListener(Listener, true);
    heard.clear();
    exception->ReportText();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].complete);
    EXPECT_EQ(heard[0].text, "first=version 1\ndone=yes\nmain=complete\n");
}

} // namespace
} // namespace qv
