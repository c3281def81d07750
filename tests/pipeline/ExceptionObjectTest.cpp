// The exception object's facts, per-exception settings, class-filter decisions and flags.
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/OsExceptionClasses.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

// A program-defined exception type: the program's settings list EDBEditError as the filter 1 class
// (IdentitiesOfTheObject reads it back through F1Classes), so objects of this type exercise that
// filter.
class EDBEditError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace qv {
namespace {

// Every create parameter gets a distinct value, and each accessor must hand back exactly that
// value, alongside the class name and message derived from the stored exception object.
TEST(ExceptionObject, StoresTheFactsItWasCreatedWith) {
    TFakeExceptionPlatform platform;
    TExceptionSettings settings;
    TX86Context context{};
    context.eax = 0x12345678;
    int related = 0;
    TExceptionCreateParams params;
    params.kind = kKindNormal;
    // The expected class name is "std.range_error", and the message gains a trailing period: "bad
    // range" reads back as "bad range.".
    params.object = std::make_exception_ptr(std::range_error("bad range"));
    params.address = 0x401000;
    params.threadId = 77;
    params.stackPointer = 0x12F000;
    params.framePointer = 0x12F010;
    params.context = &context;
    params.source = kFromThreadProcedure;
    params.relatedObject = &related;
    params.preparedStack = {1, 0, 0, 0, 1, 0x10, 0x20, 0x40, 0};
    TBvRef<TIBvException> exception = settings.Create(params);
    ASSERT_TRUE(exception);
    // SavedContext must still report 0x12345678 after this write, so Create copies the context
    // rather than keeping the pointer.
    context.eax = 0; // the object keeps its own copy
    EXPECT_EQ(exception->Phase(), 0);
    EXPECT_EQ(exception->Kind(), kKindNormal);
    EXPECT_EQ(exception->ExceptionAddress(), 0x401000u);
    EXPECT_EQ(exception->ExceptionThread(), 77u);
    EXPECT_EQ(exception->StackPointer(), 0x12F000u);
    EXPECT_EQ(exception->FramePointer(), 0x12F010u);
    ASSERT_NE(exception->SavedContext(), nullptr);
    EXPECT_EQ(exception->SavedContext()->eax, 0x12345678u);
    EXPECT_EQ(exception->Source(), kFromThreadProcedure);
    EXPECT_EQ(exception->RelatedObject(), &related);
    EXPECT_EQ(exception->PackageModule(), nullptr);
    EXPECT_EQ(exception->PreparedStack(), params.preparedStack);
    EXPECT_EQ(exception->ExceptionClass(), "std.range_error");
    EXPECT_EQ(exception->ExceptionMessage(), "bad range.");
    // Creation asks the platform for exactly one please-wait alert, titled "Information".
    EXPECT_EQ(platform.pleaseWaitTitles, std::vector<std::string>{"Information"});
}

// With empty create parameters, each fact falls back to a value the object finds for itself.
TEST(ExceptionObject, DefaultsForWhatWasNotGiven) {
    TFakeExceptionPlatform platform;
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    // The fake platform reports kMainThread for the test's own thread, so the default thread is
    // the one that called Create.
    EXPECT_EQ(exception->ExceptionThread(), TFakeExceptionPlatform::kMainThread);
    EXPECT_EQ(exception->SavedContext(), nullptr);
    // No stack pointer was given, so one is taken at creation; since its value varies, only
    // nonzero is checked.
    EXPECT_NE(exception->StackPointer(), 0u);
    EXPECT_EQ(exception->ExceptionObject(), nullptr);
    // Without an exception object, the class is "Unknown" and the message "Unknown.", with the
    // same trailing period as a real message.
    EXPECT_EQ(exception->ExceptionClass(), "Unknown");
    EXPECT_EQ(exception->ExceptionMessage(), "Unknown.");
    // The module defaults to the host's main module, set up by TExceptionSettings.
    EXPECT_EQ(exception->Module(), settings.host.main);
}

// Continuable can be true only if mayContinue allowed it at creation. Case 1 (true, false, then
// true) ends true, while case 2 (created false, then true) stays false.
TEST(ExceptionObject, ContinuableCannotBecomeTrue) {
    TExceptionSettings settings;
    struct TCase {
        bool initial, written, result;
    } cases[] = {{true, false, false}, {true, true, true}, {false, true, false},
                 {false, false, false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        TExceptionCreateParams params;
        params.mayContinue = cases[i].initial;
        TBvRef<TIBvException> exception = settings.Create(params);
        EXPECT_EQ(exception->Continuable(), cases[i].initial) << "case " << i;
        // Each case clears the flag first, so the second write always starts from false.
        exception->SetContinuable(false);
        exception->SetContinuable(cases[i].written);
        EXPECT_EQ(exception->Continuable(), cases[i].result) << "case " << i;
    }
}

// Only indexes 0 to 2 hold checksums; any other index, negative or large, reads 0 instead of
// failing.
TEST(ExceptionObject, StackChecksumsOutsideZeroToTwoAreZero) {
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    exception->SetStackChecksums(11, 22, 33);
    const int32_t indexes[] = {-1, 0, 1, 2, 3, 1000};
    const uint32_t expected[] = {0, 11, 22, 33, 0, 0};
    for (size_t i = 0; i < std::size(indexes); ++i)
        EXPECT_EQ(exception->StackChecksum(indexes[i]), expected[i]) << "case " << i;
}

// The program's own settings: EDBEditError goes through filter 1 (no report, no screenshot,
// no handlers, no pause, show configuration 3); everything else through the general column.
TEST(ExceptionObject, ClassFiltersWithTheProgramsSettings) {
    // Lines given here replace the program's lines of the same names. PauseThreads is set to true
    // and ScrShotDepth to 8, while every other line, filter 1 included, comes from the program's
    // settings text.
    TExceptionSettings settings("PauseThreads B true\nScrShotDepth I 8\n");
    struct TCase {
        std::exception_ptr object;
        bool report, screenshot, handlers, pause;
        uint8_t show;
    } cases[] = {
        {std::make_exception_ptr(EDBEditError("e")), false, false, false, false, 3},
        {std::make_exception_ptr(std::range_error("r")), true, true, true, true, 0},
        {nullptr, true, true, true, true, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TExceptionCreateParams params;
        params.object = cases[i].object;
        TBvRef<TIBvException> exception = settings.Create(params);
        EXPECT_EQ(exception->MakeReport(), cases[i].report) << "case " << i;
        EXPECT_EQ(exception->MakeScreenshot(), cases[i].screenshot) << "case " << i;
        // In every case of this table, AttachScreenshot gives the same answer as MakeScreenshot.
        EXPECT_EQ(exception->AttachScreenshot(), cases[i].screenshot) << "case " << i;
        EXPECT_EQ(exception->CallHandlers(), cases[i].handlers) << "case " << i;
        EXPECT_EQ(exception->PauseThreads(), cases[i].pause) << "case " << i;
        EXPECT_EQ(exception->ShowConfiguration(), cases[i].show) << "case " << i;
    }
    // The pause decision is the exception's own: the module's settings keep theirs.
    EXPECT_TRUE(settings.process.ForModule(settings.host.main)->PauseThreads());
}

// std::invalid_argument derives from std::logic_error and is expected under filter 2, so a listed
// class also matches its subclasses. F2NoBugRep turns reports off for filter 2 hits. EDBEditError
// keeps filter 1's results, and range_error falls to the general column: show 2, report on,
// screenshot off through GnNoScrShot.
TEST(ExceptionObject, SecondFilterAndGeneralColumn) {
    TExceptionSettings settings("F2Classes T \"std.logic_error, EAccessViolation\"\n"
                                "F2ShowCfg I 1\nF2Assis T \"SendAssistant\"\nF2NoBugRep B true\n"
                                "GnShowCfg I 2\nGnNoScrShot B true\nScrShotDepth I 8\n");
    TOsExceptionRecord record;
    // The OS exception built from this record is expected to match filter 2 as well (case 1).
    record.code = 0xC0000005;
    struct TCase {
        std::exception_ptr object;
        uint8_t show;
        const char* assistant;
        bool report, screenshot;
    } cases[] = {
        {std::make_exception_ptr(std::invalid_argument("i")), 1, "SendAssistant", false, true},
        {MakeOsException(record, nullptr), 1, "SendAssistant", false, true},
        {std::make_exception_ptr(EDBEditError("e")), 3, "", false, false},
        {std::make_exception_ptr(std::range_error("r")), 2, "", true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TExceptionCreateParams params;
        params.object = cases[i].object;
        TBvRef<TIBvException> exception = settings.Create(params);
        EXPECT_EQ(exception->ShowConfiguration(), cases[i].show) << "case " << i;
        EXPECT_EQ(exception->AssistantToShow(), cases[i].assistant) << "case " << i;
        EXPECT_EQ(exception->MakeReport(), cases[i].report) << "case " << i;
        EXPECT_EQ(exception->MakeScreenshot(), cases[i].screenshot) << "case " << i;
    }
}

// Screenshot() captures on first use. When the platform returns nothing, the exception's
// screenshot stays null, MakeScreenshot turns false, and the capture is not retried.
TEST(ExceptionObject, ScreenshotTakenOnceAndClearedWhenItFails) {
    TFakeExceptionPlatform platform;
    TExceptionSettings settings("ScrShotDepth I 8\nScrShotAppOnly B true\n");
    TBvRef<TIBvException> failing = settings.Create();
    EXPECT_EQ(failing->Screenshot(), nullptr);
    EXPECT_FALSE(failing->MakeScreenshot());
    EXPECT_EQ(failing->Screenshot(), nullptr);
    // Screenshot() was called twice above but the platform was asked only once, and ScrShotAppOnly
    // arrived as applicationOnly true.
    EXPECT_EQ(platform.screenshots, 1);
    EXPECT_TRUE(platform.lastApplicationOnly);

    auto shot = std::make_shared<TScreenshot>();
    shot->width = 2;
    platform.screenshot = shot;
    TBvRef<TIBvException> taking = settings.Create();
    EXPECT_EQ(taking->Screenshot(), shot);
    EXPECT_EQ(taking->Screenshot(), shot);
    // The count rises from 1 to 2 only: the second Screenshot() call reuses the first capture.
    EXPECT_EQ(platform.screenshots, 2);
    taking->SetScreenshot(nullptr);
    // Clearing the screenshot does not cause a new capture on the next read.
    EXPECT_EQ(taking->Screenshot(), nullptr); // taken once only
}

TEST(ExceptionObject, FirstTestsAndFlags) {
    TFakeExceptionPlatform platform;
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    // FirstCompletion, like FirstSaveTest, answers true on its first call and false afterwards.
    EXPECT_TRUE(exception->FirstCompletion());
    EXPECT_FALSE(exception->FirstCompletion());
    EXPECT_TRUE(exception->FirstSaveTest());
    EXPECT_FALSE(exception->FirstSaveTest());
    exception->ChangePhase(3);
    EXPECT_EQ(exception->Phase(), 3);
    exception->SetSent(true);
    exception->SetSaved(true);
    EXPECT_TRUE(exception->Sent());
    EXPECT_TRUE(exception->Saved());
    int sending = 0;
    *exception->AutoSendHandle() = &sending;
    exception.Reset();
    EXPECT_EQ(platform.closedHandles, std::vector<void*>{&sending});
}

// Settings written through one exception are private to it; another exception from the same
// process still reads the module's value.
TEST(ExceptionObject, PrivateSettingsPerException) {
    TExceptionSettings settings;
    TBvRef<TIBvException> first = settings.Create();
    TBvRef<TIBvException> second = settings.Create();
    // SetMailAddr reports true when it accepts the new value.
    EXPECT_TRUE(first->SetMailAddr("one@example.org"));
    EXPECT_EQ(first->MailAddr(), "one@example.org");
    EXPECT_EQ(second->MailAddr(), settings.process.ForModule(settings.host.main)->MailAddr());
}

// Global counter for CountShow; the test resets it before calling Show.
int shown = 0;
void QV_STDCALL CountShow(IBvException*) {
    ++shown;
}

TEST(ExceptionObject, ShowGoesThroughTheInstalledStep) {
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    shown = 0;
    // No show step is installed yet, so this call leaves shown at 0 and the final count is 1.
    exception->Show(); // nothing installed: nothing happens
    SetExceptionShowStep([](IBvException* e) { CountShow(e); });
    exception->Show();
    // Clears the global step again so later tests start with none installed.
    SetExceptionShowStep(nullptr);
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace qv
