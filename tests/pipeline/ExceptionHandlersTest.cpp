// Firing the handler lists: phases, methods before procedures, stopping at handled, late phases,
// failing handlers, call modes and the synchronous pass (through the fake platform; the Win32
// pass is tested under Wine in win/ExceptionSyncPassTest.cpp).
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// What the handlers did, in order: "<name>@<thread id>".
std::vector<std::string> calls;
void Note(const char* name) {
    IExceptionPlatform* platform = ExceptionPlatform();
    calls.push_back(std::string(name) + "@" +
                    std::to_string(platform ? platform->CurrentThreadId() : 0));
}

// Handlers named after their behaviour: Set sets handled, Pass leaves it, Throw raises, Clear
// clears it.
void QV_STDCALL ProcSet(IBvException*, bool& handled) {
    Note("ProcSet");
    handled = true;
}
void QV_STDCALL ProcPass(IBvException*, bool&) {
    Note("ProcPass");
}
void QV_STDCALL ProcThrow(IBvException*, bool&) {
    Note("ProcThrow");
    throw std::runtime_error("handler failed");
}
void QV_STDCALL ProcClear(IBvException*, bool& handled) {
    Note("ProcClear");
    handled = false;
}
void QV_STDCALL MethodSet(void* object, IBvException*, bool& handled) {
    Note(static_cast<const char*>(object));
    handled = true;
}
void QV_STDCALL MethodPass(void* object, IBvException*, bool&) {
    Note(static_cast<const char*>(object));
}
void QV_STDCALL ActionProc(TExceptionAction action, IBvException*, bool&) {
    Note(("ActionProc" + std::to_string(action)).c_str());
}
void QV_STDCALL ActionMethod(void* object, TExceptionAction action, IBvException*, bool& handled) {
    Note((static_cast<const char*>(object) + std::to_string(action)).c_str());
    handled = action == kActionSaveBugReport;
}

char methodA[] = "MethodA";
char methodB[] = "MethodB";

class ExceptionHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ClearHandlerLists();
        exception = settings.Create();
    }
    void TearDown() override { ClearHandlerLists(); }
    bool Fire(THandlerEvent event, uint8_t phase, bool handled = false,
              TExceptionAction action = 0) {
        exception->ChangePhase(phase);
        RaiseHandlerEvent(nullptr, event, action, handled, exception.Get());
        return handled;
    }

    TFakeExceptionPlatform platform;
    TExceptionSettings settings;
    TBvRef<TIBvException> exception;
};

TEST_F(ExceptionHandlers, NoHandlersIsAnUnhandledNoOperation) {
    EXPECT_FALSE(Fire(kEventException, 1));
    EXPECT_FALSE(Fire(kEventAction, 1, false, kActionSendBugReport));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(platform.mainThreadCalls, 0);
}

TEST_F(ExceptionHandlers, OnlyTheCurrentPhaseMethodsFirstStopAtHandled) {
    AddExceptionHandler(ProcPass, kCallOnHandlingThread, 1);
    AddExceptionHandler(ProcSet, kCallOnHandlingThread, 2);
    AddExceptionHandler(MethodPass, methodA, kCallOnHandlingThread, 1);
    AddExceptionHandler(MethodSet, methodB, kCallOnHandlingThread, 2);
    AddExceptionHandler(MethodPass, methodA, kCallOnHandlingThread, 2);
    struct TCase {
        uint8_t phase;
        bool handled;
        std::vector<std::string> calls;
    } cases[] = {
        {1, false, {"MethodA@1", "ProcPass@1"}},
        // The method list stops at MethodB; the procedures are not walked.
        {2, true, {"MethodB@1"}},
        {4, false, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        calls.clear();
        EXPECT_EQ(Fire(kEventException, cases[i].phase), cases[i].handled) << "case " << i;
        EXPECT_EQ(calls, cases[i].calls) << "case " << i;
    }
}

TEST_F(ExceptionHandlers, LatePhasesCallEveryHandlerAndStayUnhandled) {
    for (uint8_t phase : {3, 4}) {
        AddExceptionHandler(MethodSet, methodA, kCallOnHandlingThread, phase);
        AddExceptionHandler(MethodPass, methodB, kCallOnHandlingThread, phase);
        AddExceptionHandler(ProcSet, kCallOnHandlingThread, phase);
        AddExceptionHandler(ProcPass, kCallOnHandlingThread, phase);
        calls.clear();
        EXPECT_FALSE(Fire(kEventException, phase)) << "phase " << int(phase);
        EXPECT_EQ(calls, (std::vector<std::string>{"MethodA@1", "MethodB@1", "ProcSet@1",
                                                   "ProcPass@1"}))
            << "phase " << int(phase);
    }
    EXPECT_TRUE(HasCompletionPhaseHandler());
}

TEST_F(ExceptionHandlers, AThrowingHandlerDoesNotStopTheNext) {
    AddExceptionHandler(ProcThrow, kCallOnHandlingThread, 1);
    AddExceptionHandler(ProcSet, kCallOnHandlingThread, 1);
    EXPECT_TRUE(Fire(kEventException, 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"ProcThrow@1", "ProcSet@1"}));
}

TEST_F(ExceptionHandlers, AddingTwiceKeepsOneEntryAndRemovingWorks) {
    AddExceptionHandler(ProcPass, kCallOnHandlingThread, 1);
    AddExceptionHandler(ProcPass, kCallOnHandlingThread, 1);
    Fire(kEventException, 1);
    EXPECT_EQ(calls.size(), 1u);
    RemoveExceptionHandler(ProcPass, 1);
    calls.clear();
    Fire(kEventException, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(HasCompletionPhaseHandler());
}

TEST_F(ExceptionHandlers, NothingFiresWhenTheFiltersSayNoHandlers) {
    AddExceptionHandler(ProcSet, kCallOnHandlingThread, 1);
    exception->SetCallHandlers(false);
    EXPECT_FALSE(Fire(kEventException, 1));
    EXPECT_TRUE(calls.empty());
}

// A hidden exception starts handled; a handler that clears it lets it go on. Without method
// handlers the procedures are walked even though the event starts handled.
TEST_F(ExceptionHandlers, HiddenExceptionHandlers) {
    EXPECT_FALSE(HiddenExceptionHandlerExists());
    AddHiddenExceptionHandler(ProcClear, kCallOnHandlingThread);
    AddHiddenExceptionHandler(ProcPass, kCallOnHandlingThread);
    EXPECT_TRUE(HiddenExceptionHandlerExists());
    EXPECT_FALSE(Fire(kEventHidden, 1, true));
    EXPECT_EQ(calls, (std::vector<std::string>{"ProcClear@1", "ProcPass@1"}));
    // With a method handler that leaves it handled, the procedures are not walked.
    calls.clear();
    AddHiddenExceptionHandler(MethodPass, methodA, kCallOnHandlingThread);
    EXPECT_TRUE(Fire(kEventHidden, 1, true));
    EXPECT_EQ(calls, (std::vector<std::string>{"MethodA@1"}));
}

TEST_F(ExceptionHandlers, ActionHandlersGetTheAction) {
    AddActionHandler(ActionMethod, methodA, kCallOnHandlingThread);
    AddActionHandler(ActionProc, kCallOnHandlingThread);
    EXPECT_FALSE(Fire(kEventAction, 1, false, kActionSendBugReport));
    EXPECT_TRUE(Fire(kEventAction, 1, false, kActionSaveBugReport));
    EXPECT_EQ(calls, (std::vector<std::string>{"MethodA0@1", "ActionProc0@1", "MethodA1@1"}));
}

// Call modes: 0 on the handling thread (here the test's thread, id 1, which the fake also uses
// as the main thread's id; the main thread's pass runs on a thread of its own that carries id 1
// too, so the order of calls tells the passes apart).
TEST_F(ExceptionHandlers, CallModesAndTheSynchronousPass) {
    AddExceptionHandler(MethodPass, methodA, kCallOnHandlingThread, 1);
    AddExceptionHandler(MethodPass, methodB, kCallOnMainThread, 1);
    AddExceptionHandler(ProcPass, kCallOnMainThreadOrHere, 1);
    struct TCase {
        bool reachable, answers;
        TExceptionKind kind;
        int mainThreadCalls;
        std::vector<std::string> calls;
    } cases[] = {
        // The main thread answers: modes 1 and 2 run there.
        {true, true, kKindNormal, 1, {"MethodA@1", "MethodB@1", "ProcPass@1"}},
        // It does not answer: mode 2 falls back to the handling thread, mode 1 is dropped.
        {true, false, kKindNormal, 1, {"MethodA@1", "ProcPass@1"}},
        // No message-handler window: the same fallback without trying.
        {false, true, kKindNormal, 0, {"MethodA@1", "ProcPass@1"}},
        // A frozen main thread is never asked.
        {true, true, kKindFreeze, 0, {"MethodA@1", "ProcPass@1"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        platform.reachable = cases[i].reachable;
        platform.answers = cases[i].answers;
        platform.mainThreadCalls = 0;
        TExceptionCreateParams params;
        params.kind = cases[i].kind;
        TBvRef<TIBvException> subject = settings.Create(params);
        subject->ChangePhase(1);
        calls.clear();
        bool handled = false;
        RaiseHandlerEvent(nullptr, kEventException, 0, handled, subject.Get());
        EXPECT_FALSE(handled) << "case " << i;
        EXPECT_EQ(platform.mainThreadCalls, cases[i].mainThreadCalls) << "case " << i;
        EXPECT_EQ(calls, cases[i].calls) << "case " << i;
    }
}

TEST_F(ExceptionHandlers, HandledOnTheHandlingThreadSkipsTheSynchronousPass) {
    platform.reachable = platform.answers = true;
    AddExceptionHandler(ProcSet, kCallOnHandlingThread, 1);
    AddExceptionHandler(MethodPass, methodB, kCallOnMainThread, 1);
    EXPECT_TRUE(Fire(kEventException, 1));
    EXPECT_EQ(platform.mainThreadCalls, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"ProcSet@1"}));
}

int assistantShown = 0;
bool AssistantContinues(TWindowHandle, TExceptionAction, IBvException*, bool& shown) {
    ++assistantShown;
    shown = true;
    return false;
}
bool AssistantCancelled(TWindowHandle, TExceptionAction, IBvException*, bool& shown) {
    shown = true;
    return true;
}

TEST_F(ExceptionHandlers, ActionAssistantThenTheAssistantAction) {
    AddActionHandler(ActionProc, kCallOnHandlingThread);
    assistantShown = 0;
    int parent = 0;
    SetActionAssistantStep(AssistantContinues);
    EXPECT_FALSE(Fire(kEventAction, 1, false, kActionPrintBugReport));
    // Without a parent window no assistant is shown.
    bool handled = false;
    RaiseHandlerEvent(nullptr, kEventAction, kActionSendBugReport, handled, exception.Get());
    EXPECT_EQ(assistantShown, 0);
    calls.clear();
    handled = false;
    RaiseHandlerEvent(&parent, kEventAction, kActionSendBugReport, handled, exception.Get());
    EXPECT_FALSE(handled);
    EXPECT_EQ(assistantShown, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"ActionProc0@1", "ActionProc3@1"}));
    SetActionAssistantStep(AssistantCancelled);
    handled = false;
    RaiseHandlerEvent(&parent, kEventAction, kActionSaveBugReport, handled, exception.Get());
    EXPECT_TRUE(handled);
    SetActionAssistantStep(nullptr);
}

void QV_STDCALL CriticalListener(bool, const char*, IBvException*) {}

TEST_F(ExceptionHandlers, ClosingCompletesTheReportForACriticalListener) {
    TFakeReportBuilder builder;
    exception->AddReportListener(CriticalListener, true);
    bool handled = false;
    RaiseHandlerEvent(nullptr, kEventAction, kActionContinueApplication, handled,
                      exception.Get());
    EXPECT_EQ(builder.completions.load(), 0);
    RaiseHandlerEvent(nullptr, kEventAction, kActionCloseApplication, handled, exception.Get());
    EXPECT_EQ(builder.completions.load(), 1);
    EXPECT_TRUE(exception->ReportComplete());
    exception->RemoveReportListener(CriticalListener);
}

} // namespace
} // namespace qv
