// The window layer's thread object: Execute on its own thread, Terminate, WaitFor, FreeOnTerminate,
// Synchronize onto the main thread (run by CheckSynchronize and WaitFor there), and where the
// exceptions of Execute and of a synchronised method go.
#include "framework/win/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace fw {
namespace {

// Shared record of hook calls: which thread objects reached each exception hook, and the thread id
// the synchronise hook ran on. SetUp clears it before each test and the exceptions test clears it
// again per case.
struct THookCalls {
    std::vector<TThread*> execute, synchronize;
    std::vector<DWORD> synchronizeThreads;
} hookCalls;

// Both hooks ignore the exception itself; the tests check its message through FatalException
// instead.
void OnExecute(TThread* thread, std::exception_ptr) {
    hookCalls.execute.push_back(thread);
}
void OnSynchronize(TThread* thread, std::exception_ptr) {
    hookCalls.synchronize.push_back(thread);
    // The id recorded here lets the exceptions test check that the synchronise hook ran on the
    // main thread.
    hookCalls.synchronizeThreads.push_back(GetCurrentThreadId());
}

// Execute runs whatever `script` holds, so `script` must be set before Start. The
// using-declarations make ReturnValue and Terminated reachable from the test's lambdas.
class TScriptedThread : public TThread {
public:
    std::function<void(TScriptedThread&)> script;
    // The destructor counts into this, so a test can see a FreeOnTerminate deletion after the
    // object itself is gone.
    std::atomic<int>* destroyed = nullptr;
    // Written on the worker thread and read only after WaitFor or Finished.
    DWORD executedOn = 0;
    using TThread::ReturnValue;
    using TThread::Terminated;
    ~TScriptedThread() override {
        if (destroyed) ++*destroyed;
    }

protected:
    void Execute() override {
        executedOn = GetCurrentThreadId();
        script(*this);
    }
};

class ThreadObject : public ::testing::Test {
protected:
    void SetUp() override {
        hookCalls = {};
        // The hooks are process-wide, so TearDown removes them again.
        TThread::SetExceptionHooks(&OnExecute, &OnSynchronize);
    }
    void TearDown() override { TThread::SetExceptionHooks(nullptr, nullptr); }
};

TEST_F(ThreadObject, ExecuteRunsOnItsThreadAndWaitForReturnsTheValue) {
    TScriptedThread thread;
    thread.script = [](TScriptedThread& self) { self.ReturnValue = 7; };
    EXPECT_FALSE(thread.Finished());
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start()) << "once per object";
    // WaitFor returns ReturnValue, and the same 7 becomes the exit code checked below.
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.executedOn, thread.ThreadID());
    EXPECT_NE(thread.executedOn, GetCurrentThreadId());
    DWORD exitCode = 0;
    GetExitCodeThread(thread.Handle(), &exitCode);
    EXPECT_EQ(exitCode, 7u);
}

TEST_F(ThreadObject, TerminateEndsAPollingExecute) {
    TScriptedThread thread;
    std::atomic<int> loops{0};
    thread.script = [&](TScriptedThread& self) {
        while (!self.Terminated()) {
            ++loops;
            Sleep(1);
        }
    };
    ASSERT_TRUE(thread.Start());
    // Waits until Execute is looping, so Terminate reaches a running Execute rather than one not
    // yet started.
    while (loops == 0)
        Sleep(1);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_GT(loops, 0);
}

TEST_F(ThreadObject, FreeOnTerminateDeletesTheObject) {
    std::atomic<int> destroyed{0};
    // The test never deletes this object; FreeOnTerminate must. The poll below allows up to 1000 ×
    // 5 ms, about five seconds.
    auto* thread = new TScriptedThread;
    thread->destroyed = &destroyed;
    thread->FreeOnTerminate = true;
    thread->script = [](TScriptedThread&) {};
    ASSERT_TRUE(thread->Start());
    for (int i = 0; i < 1000 && destroyed == 0; ++i)
        Sleep(5);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ThreadObject, SynchronizeRunsOnTheMainThread) {
    // CheckSynchronize below stands in for the main thread's loop, so the test must run on the
    // thread TThread takes as main.
    ASSERT_EQ(TThread::MainThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(TThread::CheckSynchronize()) << "nothing waits";
    TScriptedThread thread;
    DWORD ranOn = 0;
    thread.script = [&](TScriptedThread& self) {
        self.Synchronize([&] { ranOn = GetCurrentThreadId(); });
    };
    ASSERT_TRUE(thread.Start());
    // The main thread's loop: CheckSynchronize runs the waiting method.
    bool ran = false;
    // Polls up to 2000 times, 1 ms apart, and stops as soon as CheckSynchronize reports that it
    // ran a waiting method.
    for (int i = 0; i < 2000 && !ran; ++i) {
        ran = TThread::CheckSynchronize();
        Sleep(1);
    }
    EXPECT_TRUE(ran);
    thread.WaitFor();
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    // Called on the main thread, the method runs at once.
    DWORD direct = 0;
    thread.Synchronize([&] { direct = GetCurrentThreadId(); });
    EXPECT_EQ(direct, GetCurrentThreadId());
}

TEST_F(ThreadObject, ExceptionsGoToTheHooksAndBack) {
    struct Case {
        bool inSynchronize;
        size_t executeCalls, synchronizeCalls;
    };
    // An exception of a synchronised method reaches the synchronise hook on the main thread and
    // is thrown again in the thread (where Execute lets it escape too).
    const Case cases[] = {{false, 1, 0}, {true, 1, 1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        hookCalls = {};
        TScriptedThread thread;
        bool caughtInThread = false;
        thread.script = [&](TScriptedThread& self) {
            if (!cases[i].inSynchronize) throw std::runtime_error("execute");
            try {
                self.Synchronize([] { throw std::runtime_error("synchronised"); });
            } catch (const std::runtime_error&) {
                caughtInThread = true;
                // Rethrown so the exception escapes Execute and is recorded as FatalException.
                throw;
            }
        };
        ASSERT_TRUE(thread.Start());
        // Without this wait on the main thread, the Synchronize call inside the thread would have
        // no one to run it.
        thread.WaitFor(); // runs the synchronised method on this thread
        EXPECT_EQ(hookCalls.execute.size(), cases[i].executeCalls) << "case " << i;
        EXPECT_EQ(hookCalls.synchronize.size(), cases[i].synchronizeCalls) << "case " << i;
        EXPECT_EQ(caughtInThread, cases[i].inSynchronize) << "case " << i;
        for (TThread* reported : hookCalls.execute)
            EXPECT_EQ(reported, &thread) << "case " << i;
        for (DWORD on : hookCalls.synchronizeThreads)
            EXPECT_EQ(on, GetCurrentThreadId()) << "case " << i;
        // In the second case FatalException holds the synchronised method's exception, so its
        // message is "synchronised".
        ASSERT_TRUE(thread.FatalException()) << "case " << i;
        try {
            std::rethrow_exception(thread.FatalException());
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), cases[i].inSynchronize ? "synchronised" : "execute");
        }
    }
}

} // namespace
} // namespace fw
