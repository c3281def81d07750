// The cooperative pause under Wine, and the list shared with a DLL that carries its own copy of
// the thread list: a thread blocked in GetMessageW, one spinning on PeekMessageA and the main
// thread stop at their pause points and go on after the resume; the last-error value survives a
// pause; a thread started by the DLL (no debug information) is not paused.
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThreadPause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace qv {
namespace {

struct TThreadsDll {
    TThreadsDll() : module(LoadLibraryA(QV_THREADS_DLL)) {}
    ~TThreadsDll() {
        if (module) FreeLibrary(module);
    }
    template <class T> T Get(const char* name) const {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    HMODULE module;
};

TEST(ThreadListModules, ProgramAndDllShareOneList) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    TThreadsDll dll;
    ASSERT_NE(dll.module, nullptr) << QV_THREADS_DLL;
    auto open = dll.Get<BOOL (*)()>("DllOpenThreadList");
    auto close = dll.Get<void (*)()>("DllCloseThreadList");
    auto count = dll.Get<LONG (*)()>("DllReferenceCount");
    auto setName = dll.Get<BOOL (*)(DWORD, const char*)>("DllSetThreadName");
    auto readName = dll.Get<BOOL (*)(DWORD, char*, size_t)>("DllThreadName");
    ASSERT_TRUE(open && close && count && setName && readName);

    ASSERT_TRUE(open());
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(ThreadInfoBlockView()->referenceCount, 2u);
    // Written by one module, read by the other, both ways.
    ASSERT_TRUE(SetThreadName(0, "named by the program"));
    char name[64] = {};
    ASSERT_TRUE(readName(GetCurrentThreadId(), name, sizeof name));
    EXPECT_STREQ(name, "named by the program");
    ASSERT_TRUE(setName(GetCurrentThreadId(), "named by the DLL"));
    TThreadInfo info;
    ASSERT_TRUE(ReadThreadInfo(GetCurrentThreadId(), info));
    EXPECT_EQ(info.name, "named by the DLL");
    close();
    EXPECT_EQ(ThreadInfoBlockView()->referenceCount, 1u);
    ASSERT_TRUE(ReadThreadInfo(GetCurrentThreadId(), info)) << "the list outlives the DLL's use";
    SetThreadName(0, kMainThreadName);
    CloseThreadInfoBuffer();
}

// Shared between the threads of the pause test.
struct TPauseScene {
    std::atomic<LONG> mainLoops{0};
    std::atomic<LONG> peekLoops{0};
    std::atomic<LONG> messagesGot{0};
    volatile LONG dllLoops = 0;
    volatile LONG stop = 0;
    std::atomic<bool> controllerDone{false};
    DWORD getThread = 0, peekThread = 0, errorThread = 0, dllThread = 0;
    HANDLE armError = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> errorDone{false};
    DWORD errorAfterPause = 0;
    // Filled by the controller, checked on the main thread.
    std::string failures;
    std::vector<DWORD> paused;
    ~TPauseScene() { CloseHandle(armError); }
};

DWORD WINAPI GetMessageLoop(void* raw) {
    auto* scene = static_cast<TPauseScene*>(raw);
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's message queue
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        if (message.message == WM_USER) ++scene->messagesGot;
    return 0;
}

DWORD WINAPI PeekMessageLoop(void* raw) {
    auto* scene = static_cast<TPauseScene*>(raw);
    while (!scene->stop) {
        MSG message{};
        PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
        ++scene->peekLoops;
        Sleep(1);
    }
    return 0;
}

DWORD WINAPI LastErrorKeeper(void* raw) {
    auto* scene = static_cast<TPauseScene*>(raw);
    WaitForSingleObject(scene->armError, 10000);
    SetLastError(4242);
    PauseHereIfRequested();
    scene->errorAfterPause = GetLastError();
    scene->errorDone = true;
    return 0;
}

template <class Condition> bool WaitUntil(Condition condition, DWORD ms = 5000) {
    for (DWORD waited = 0; waited < ms; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

void Fail(TPauseScene& scene, const std::string& what) {
    scene.failures += what + "\n";
}

DWORD WINAPI Controller(void* raw) {
    auto& scene = *static_cast<TPauseScene*>(raw);
    if (!WaitUntil(
            [&] { return scene.mainLoops > 0 && scene.peekLoops > 0 && scene.dllLoops > 0; }))
        Fail(scene, "the loops did not start");
    SuspendApplicationThreads(true, 0);
    scene.paused = PausedThreadIds();
    Sleep(200);                                         // every loop reaches its pause point
    PostThreadMessageW(scene.getThread, WM_USER, 0, 0); // got, then the next GetMessageW pauses
    SetEvent(scene.armError);
    Sleep(300);
    const LONG main1 = scene.mainLoops, peek1 = scene.peekLoops, dll1 = scene.dllLoops;
    PostThreadMessageW(scene.getThread, WM_USER, 0, 0); // waits for the resume
    Sleep(300);
    if (scene.mainLoops != main1) Fail(scene, "the main thread went on while paused");
    if (scene.peekLoops != peek1) Fail(scene, "the PeekMessageA thread went on while paused");
    if (scene.dllLoops == dll1) Fail(scene, "the DLL's thread was paused");
    if (scene.messagesGot != 1) Fail(scene, "GetMessageW got " + std::to_string(scene.messagesGot));
    if (scene.errorDone) Fail(scene, "the last-error thread passed its pause point");
    SuspendApplicationThreads(false, 0);
    if (!WaitUntil([&] {
            return scene.messagesGot == 2 && scene.peekLoops > peek1 && scene.mainLoops > main1 &&
                   scene.errorDone;
        }))
        Fail(scene, "not every thread went on after the resume");
    scene.controllerDone = true;
    return 0;
}

TEST(ThreadPause, ThreadsStopAtTheirPausePointsAndGoOnAfterTheResume) {
    ASSERT_TRUE(OpenThreadInfoBuffer());
    ASSERT_TRUE(InstallThreadHooks());
    // As at start-up: before any message loop runs (a running loop may keep the import's
    // address in a register and never see the redirection).
    ASSERT_TRUE(InstallMessageHooks());
    ASSERT_EQ(FirstThreadId(), GetCurrentThreadId());
    TThreadsDll dll;
    auto startSpinner =
        dll.Get<HANDLE (*)(void (*)(), volatile LONG*, volatile LONG*)>("DllStartSpinner");
    ASSERT_NE(startSpinner, nullptr);

    TPauseScene scene;
    HANDLE threads[5] = {
        CreateThread(nullptr, 0, &GetMessageLoop, &scene, 0, &scene.getThread),
        CreateThread(nullptr, 0, &PeekMessageLoop, &scene, 0, &scene.peekThread),
        CreateThread(nullptr, 0, &LastErrorKeeper, &scene, 0, &scene.errorThread),
        startSpinner(&PauseHereIfRequested, &scene.dllLoops, &scene.stop),
        nullptr,
    };
    scene.dllThread = GetThreadId(threads[3]);
    threads[4] = CreateThread(nullptr, 0, &Controller, &scene, 0, nullptr);
    for (HANDLE thread : threads)
        ASSERT_NE(thread, nullptr);

    // The main thread's message loop, the way a program's would run.
    for (DWORD start = GetTickCount(); !scene.controllerDone && GetTickCount() - start < 30000;) {
        MSG message{};
        PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
        ++scene.mainLoops;
        Sleep(1);
    }
    scene.stop = 1;
    PostThreadMessageW(scene.getThread, WM_QUIT, 0, 0);
    EXPECT_EQ(WaitForMultipleObjects(5, threads, TRUE, 10000), WAIT_OBJECT_0);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    EndThreadPause();

    EXPECT_TRUE(scene.controllerDone);
    EXPECT_EQ(scene.failures, "");
    EXPECT_EQ(scene.errorAfterPause, 4242u);
    auto paused = [&](DWORD id) {
        return std::find(scene.paused.begin(), scene.paused.end(), id) != scene.paused.end();
    };
    EXPECT_TRUE(paused(scene.getThread));
    EXPECT_TRUE(paused(scene.peekThread));
    EXPECT_TRUE(paused(scene.errorThread));
    EXPECT_FALSE(paused(scene.dllThread)) << "its creator has no debug information";
    EXPECT_FALSE(paused(GetCurrentThreadId())) << "the main thread waits on its own event";
    RemoveThreadHooks();
    CloseThreadInfoBuffer();
}

} // namespace
} // namespace qv
