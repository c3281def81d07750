// Thread-creation hooks under Wine: threads started five ways are listed with their name,
// creating thread and a creation address that the program's packed debug information resolves
// to the line of this file that started them; ended threads leave the list; removing the hooks
// restores every patched word.
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "framework/win/Thread.h"

#include <gtest/gtest.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// What a started thread reports back, and the event that lets it end.
struct TStarted {
    std::string name;
    DWORD threadId = 0;
    HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~TStarted() {
        CloseHandle(running);
        CloseHandle(release);
        CloseHandle(ended);
    }
};

void RunStarted(TStarted& started) {
    started.threadId = GetCurrentThreadId();
    SetThreadName(0, started.name.c_str());
    SetEvent(started.running);
    WaitForSingleObject(started.release, 10000);
}

DWORD WINAPI StartedProc(void* raw) {
    RunStarted(*static_cast<TStarted*>(raw));
    SetEvent(static_cast<TStarted*>(raw)->ended);
    return 0;
}

unsigned __stdcall StartedCrtProc(void* raw) {
    RunStarted(*static_cast<TStarted*>(raw));
    SetEvent(static_cast<TStarted*>(raw)->ended);
    return 0;
}

class TTestWorker : public fw::TThread {
public:
    explicit TTestWorker(TStarted& started) : started_(started) {}

protected:
    void Execute() override {
        RunStarted(started_);
        SetEvent(started_.ended);
    }

private:
    TStarted& started_;
};

// Each way starts a thread, returns the line of this file that started it and adds a way to join
// it. Plain functions, called through the table: the debug information names a routine's own
// lines, while the body of a lambda converted to a function pointer is inlined into its invoker
// and would be described by the invoker's line.
using TJoins = std::vector<std::function<void()>>;

// Each line that is looked up holds its whole statement.
// clang-format off
int StartWithCreateThread(TStarted& s, TJoins& joins) {
    const int line = __LINE__; HANDLE h = CreateThread(nullptr, 0, &StartedProc, &s, 0, nullptr);
    joins.push_back([h] { WaitForSingleObject(h, 10000); CloseHandle(h); });
    return line;
}

int StartWithBeginThreadEx(TStarted& s, TJoins& joins) {
    const int line = __LINE__; uintptr_t h = _beginthreadex(nullptr, 0, &StartedCrtProc, &s, 0, nullptr);
    joins.push_back([h] {
        WaitForSingleObject(reinterpret_cast<HANDLE>(h), 10000);
        CloseHandle(reinterpret_cast<HANDLE>(h));
    });
    return line;
}

void RunAndSignal(TStarted* s) {
    RunStarted(*s);
    SetEvent(s->ended);
}

int StartWithStdThread(TStarted& s, TJoins& joins) {
    const int line = __LINE__; auto* thread = new std::thread(&RunAndSignal, &s);
    joins.push_back([thread] { thread->join(); delete thread; });
    return line;
}

int StartWithWorkItem(TStarted& s, TJoins& joins) {
    const int line = __LINE__; QueueUserWorkItem(&StartedProc, &s, WT_EXECUTEDEFAULT);
    // The item has ended once it signalled; the wrapper clears the entry right after.
    joins.push_back([&s] { WaitForSingleObject(s.ended, 10000); Sleep(100); });
    return line;
}

int StartWithThreadObject(TStarted& s, TJoins& joins) {
    auto* worker = new TTestWorker(s);
    const int line = __LINE__; worker->Start();
    joins.push_back([worker] { worker->WaitFor(); delete worker; });
    return line;
}

struct TWay {
    const char* name;
    int (*start)(TStarted& started, TJoins& joins);
};

// clang-format on
const TWay kWays[] = {
    {"CreateThread", &StartWithCreateThread}, {"_beginthreadex", &StartWithBeginThreadEx},
    {"std::thread", &StartWithStdThread},     {"QueueUserWorkItem", &StartWithWorkItem},
    {"TThread", &StartWithThreadObject},
};

class ThreadHooks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenThreadInfoBuffer());
        TThreadHookOptions options;
        options.importsOnly = GetParam();
        ASSERT_TRUE(InstallThreadHooks(options));
        ASSERT_EQ(InstalledThreadHookRoute(),
                  GetParam() ? TThreadHookRoute::Imports : TThreadHookRoute::RelativeCall);
    }
    void TearDown() override {
        RemoveThreadHooks();
        CloseThreadInfoBuffer();
    }
};

TEST_P(ThreadHooks, ListThreadsStartedEveryWayWithCreatorAndLine) {
    for (size_t i = 0; i < std::size(kWays); ++i) {
        const TWay& way = kWays[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << way.name << ")");
        TStarted started;
        started.name = std::string("worker ") + way.name;
        TJoins joins;
        const int line = way.start(started, joins);
        ASSERT_EQ(WaitForSingleObject(started.running, 10000), WAIT_OBJECT_0);

        TThreadInfo info;
        ASSERT_TRUE(ReadThreadInfo(started.threadId, info));
        EXPECT_EQ(info.name, started.name);
        EXPECT_EQ(info.creatorThreadId, GetCurrentThreadId());
        EXPECT_EQ(info.className.find("TTestWorker") != std::string::npos,
                  std::strcmp(way.name, "TThread") == 0)
            << info.className;
        ASSERT_NE(info.creationAddress, 0u);
        std::string module, unit, routine;
        int32_t foundLine = 0;
        diag::TAddress routineStart = 0;
        ASSERT_TRUE(diag::DescribeAddress(info.creationAddress - 1, module, unit, foundLine,
                                          routineStart, routine));
        EXPECT_EQ(unit, "ThreadHooksTest") << routine;
        EXPECT_EQ(foundLine, line) << routine << " at " << std::hex << info.creationAddress;

        SetEvent(started.release);
        for (auto& join : joins)
            join();
        EXPECT_FALSE(ReadThreadInfo(started.threadId, info)) << "an ended thread leaves the list";
    }
}

TEST_P(ThreadHooks, RemovalRestoresEveryPatchedWord) {
    const std::vector<TCodePatch> patches = ThreadHookPatches();
    ASSERT_FALSE(patches.empty());
    for (const TCodePatch& patch : patches)
        EXPECT_EQ(*patch.location, patch.replacement);
    RemoveThreadHooks();
    for (size_t i = 0; i < patches.size(); ++i)
        EXPECT_EQ(*patches[i].location, patches[i].original) << "case " << i;
    EXPECT_TRUE(ThreadHookPatches().empty());
    EXPECT_EQ(InstalledThreadHookRoute(), TThreadHookRoute::None);
    // Installing again finds the same places.
    TThreadHookOptions options;
    options.importsOnly = GetParam();
    ASSERT_TRUE(InstallThreadHooks(options));
    const std::vector<TCodePatch> again = ThreadHookPatches();
    ASSERT_EQ(again.size(), patches.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].location, patches[i].location) << "case " << i;
        EXPECT_EQ(again[i].original, patches[i].original) << "case " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ThreadHooks, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "Imports" : "CallInsideCreateThread";
});

DWORD WINAPI UnnamedProc(void* raw) {
    auto* started = static_cast<TStarted*>(raw);
    started->threadId = GetCurrentThreadId();
    SetEvent(started->running);
    WaitForSingleObject(started->release, 10000);
    return 0;
}

// Threads the hooks never saw are recorded by naming them, or when they meet the reporter.
TEST(ThreadInfoList, NamingAnUnknownThreadCreatesItsEntry) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    TStarted started;
    HANDLE thread = CreateThread(nullptr, 0, &UnnamedProc, &started, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(started.running, 10000), WAIT_OBJECT_0);
    TThreadInfo info;
    EXPECT_FALSE(ReadThreadInfo(started.threadId, info)) << "no hooks: not listed yet";
    ASSERT_TRUE(SetThreadName(started.threadId, "named later"));
    ASSERT_TRUE(ReadThreadInfo(started.threadId, info));
    EXPECT_EQ(info.name, "named later");
    EXPECT_EQ(info.creatorThreadId, 0u);
    EXPECT_FALSE(info.Hidden());
    ASSERT_TRUE(SetThreadName(started.threadId, kHiddenThreadName));
    ASSERT_TRUE(ReadThreadInfo(started.threadId, info));
    EXPECT_TRUE(info.Hidden());
    EXPECT_EQ(ThreadSectionName({started.threadId, &info, false, false, 0}), "");
    SetEvent(started.release);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_FALSE(ReadThreadInfo(started.threadId, info)) << "ended";
    CloseThreadInfoBuffer();
}

DWORD WINAPI MeetsTheReporter(void* raw) {
    auto* started = static_cast<TStarted*>(raw);
    started->threadId = GetCurrentThreadId();
    NoteCurrentThread();
    NoteCurrentThread(); // once listed, a thread is not listed again
    SetEvent(started->running);
    WaitForSingleObject(started->release, 10000);
    return 0;
}

// A thread that no hook saw start is listed, without creator, when it first meets the reporter.
TEST(ThreadInfoList, AnUnhookedThreadIsListedWhenItMeetsTheReporter) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    TStarted started;
    HANDLE thread = CreateThread(nullptr, 0, &MeetsTheReporter, &started, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(started.running, 10000), WAIT_OBJECT_0);
    std::vector<TThreadInfo> threads;
    ASSERT_TRUE(ReadThreadInfoList(threads));
    const auto listed = std::count_if(threads.begin(), threads.end(), [&](const TThreadInfo& t) {
        return t.threadId == started.threadId;
    });
    EXPECT_EQ(listed, 1);
    TThreadInfo info;
    ASSERT_TRUE(ReadThreadInfo(started.threadId, info));
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.creatorThreadId, 0u);
    EXPECT_EQ(info.creationAddress, 0u);
    SetEvent(started.release);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_FALSE(ReadThreadInfo(started.threadId, info));
    CloseThreadInfoBuffer();
}

std::atomic<int> namingExceptions{0};
LONG CALLBACK CountNaming(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == 0x406D1388 &&
        pointers->ExceptionRecord->NumberParameters == 4 &&
        pointers->ExceptionRecord->ExceptionInformation[0] == 0x1000)
        ++namingExceptions;
    return EXCEPTION_CONTINUE_SEARCH;
}

// The naming exception is raised only under a debugger (the process environment block's
// BeingDebugged byte, which IsDebuggerPresent reads, stands in for one) and is caught at once.
TEST(ThreadInfoList, TheNamingExceptionOnlyUnderADebugger) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    void* handler = AddVectoredExceptionHandler(1, &CountNaming);
    uint8_t* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    namingExceptions = 0;
    EXPECT_TRUE(SetThreadName(0, "no debugger"));
    EXPECT_EQ(namingExceptions, 0);
    peb[2] = 1;
    EXPECT_TRUE(SetThreadName(0, "under a debugger"));
    EXPECT_TRUE(SetThreadName(0, ""));
    peb[2] = 0;
    EXPECT_EQ(namingExceptions, 1) << "raised once, for the name that is not empty";
    RemoveVectoredExceptionHandler(handler);
    TThreadInfo info;
    EXPECT_FALSE(ReadThreadInfo(GetCurrentThreadId(), info)) << "an empty name clears the entry";
    SetThreadName(0, kMainThreadName);
    CloseThreadInfoBuffer();
}

TEST(ThreadInfoList, TheFirstThreadIsTheMainThread) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    TThreadInfo info;
    ASSERT_TRUE(ReadThreadInfo(FirstThreadId(), info));
    EXPECT_EQ(info.name, kMainThreadName);
    EXPECT_EQ(FirstThreadId(), GetCurrentThreadId()) << "gtest runs on the process's first thread";
    CloseThreadInfoBuffer();
}

} // namespace
} // namespace qv
