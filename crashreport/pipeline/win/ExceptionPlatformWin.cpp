#include "crashreport/pipeline/win/ExceptionPlatformWin.h"

#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/image/win/MessageHandler.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/FpuState.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThreadPause.h"
#include "crashreport/ui/win/ProgressAlertWin.h"
#include "support/win/NVBitmap.h"

#include <cstring>
#include <new>

namespace qv {

namespace {

// Keys of the registration with the message-handler window.
constexpr uintptr_t kFiringKey = 0x46495245; // "FIRE"
constexpr DWORD kEndWorkerWaitMs = 1000;
constexpr DWORD kEndWorkerStepMs = 10;

SRWLOCK firingLock = SRWLOCK_INIT;
HWND firingWindow = nullptr;
UINT firingMessage = 0;

// On the first thread: wParam 1 is the probe, wParam 0 carries the firing parameters.
void FiringMessageProc(void*, HWND, UINT, WPARAM wParam, LRESULT& result, LPARAM lParam) {
    if (wParam == 1) {
        PauseHereIfRequested();
    } else if (auto* params = reinterpret_cast<TFireHandlersParams*>(lParam)) {
        RunSynchronousHandlerPass(*params);
    }
    result = kHandlerFiringAnswer;
}

// The message number for the window, registered once per window.
UINT FiringMessageFor(HWND window, DWORD mainThread) {
    AcquireSRWLockExclusive(&firingLock);
    if (firingWindow != window || !firingMessage) {
        firingMessage = RegisterWindowMessageHandler({&FiringMessageProc, nullptr}, 0, mainThread,
                                                     kFiringKey, 0);
        firingWindow = firingMessage ? window : nullptr;
    }
    const UINT message = firingMessage;
    ReleaseSRWLockExclusive(&firingLock);
    return message;
}

bool SendFiring(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeout) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, timeout, &answer) &&
           answer == static_cast<DWORD_PTR>(kHandlerFiringAnswer);
}

struct TWorkerStart {
    TWorkerRoutine routine;
    void* argument;
};

DWORD WINAPI WorkerEntry(void* parameter) {
    TWorkerStart start = *static_cast<TWorkerStart*>(parameter);
    delete static_cast<TWorkerStart*>(parameter);
    EnterDefaultFpuState();
    // The crash reporter's own threads stay out of reports.
    SetThreadName(GetCurrentThreadId(), kHiddenThreadName);
    start.routine(start.argument);
    ClearThreadInfo(GetCurrentThreadId());
    return 0;
}

class TWin32ExceptionPlatform final : public IExceptionPlatform {
public:
    uint32_t CurrentThreadId() override { return GetCurrentThreadId(); }
    uint32_t MainThreadId() override { return FirstThreadId(); }

    bool StartWorker(TWorkerRoutine routine, void* argument, void*& handle,
                     uint32_t& threadId) override {
        auto* start = new (std::nothrow) TWorkerStart{routine, argument};
        if (!start) return false;
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, &WorkerEntry, start, 0, &id);
        if (!thread) {
            delete start;
            return false;
        }
        // Above normal: the dialog is up meanwhile and the report should grow while it is read.
        SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
        handle = thread;
        threadId = id;
        return true;
    }

    void FinishWorker(void* handle) override {
        WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
        CloseHandle(static_cast<HANDLE>(handle));
    }

    void EndWorker(void* handle) override {
        // The worker may wait for locks that the blocked process never gives back; ending it is
        // the only way out. Not while it holds the loader or process-environment lock itself,
        // though: then it is ending (its exit runs the libraries' detach routines under the
        // loader lock) and slow, not blocked, and ended there it would leave the lock held for
        // good, so that every later thread start, library load and the process's own exit
        // would wait forever. Such a worker is given time to leave and otherwise left to run.
        // TerminateThread returns before the thread is gone: wait a moment for it.
        auto* thread = static_cast<HANDLE>(handle);
        const DWORD id = GetThreadId(thread);
        const DWORD start = GetTickCount();
        bool holding = id != 0 && ProcessLocksHeldBy(id);
        while (holding && WaitForSingleObject(thread, kEndWorkerStepMs) == WAIT_TIMEOUT &&
               GetTickCount() - start < kEndWorkerWaitMs)
            holding = ProcessLocksHeldBy(id);
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0 && !ProcessLocksHeldBy(id)) {
            TerminateThread(thread, 1);
            WaitForSingleObject(thread, kEndWorkerWaitMs);
        }
        CloseHandle(thread);
    }

    void RaiseWorkerPriority(void* handle) override {
        SetThreadPriority(static_cast<HANDLE>(handle), THREAD_PRIORITY_HIGHEST);
    }

    void CloseThreadHandle(void* handle) override {
        if (handle) CloseHandle(static_cast<HANDLE>(handle));
    }

    IProgressAlert* CreatePleaseWait(const char* title) override {
        return CreateProgressAlert(title, nullptr, "BVIPLWAIT");
    }

    TScreenshotRef TakeScreenshot(bool applicationOnly) override {
        try {
            INVBitmapPtr bitmap = qv::TakeScreenshot(applicationOnly);
            if (!bitmap) return nullptr;
            const Pixels pixels = bitmap->Bits();
            if (pixels.Empty()) return nullptr;
            auto shot = std::make_shared<TScreenshot>();
            shot->width = pixels.width;
            shot->height = pixels.height;
            shot->bits.assign(pixels.bits, pixels.bits + pixels.ByteSize());
            return shot;
        } catch (...) {
            return nullptr;
        }
    }

    bool InLoadedImage(const void* address) override {
        MEMORY_BASIC_INFORMATION info{};
        return address && VirtualQuery(address, &info, sizeof info) == sizeof info &&
               info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
    }

    bool ReadMemory(const void* address, void* destination, size_t size) override {
        return GuardedRead(address, destination, size);
    }

    bool MainThreadReachable() override { return HandlerWindowFor(FirstThreadId()) != nullptr; }

    bool CallOnMainThread(TFireHandlersParams& params) override {
        const DWORD mainThread = FirstThreadId();
        if (mainThread == GetCurrentThreadId()) {
            RunSynchronousHandlerPass(params);
            return true;
        }
        HWND window = HandlerWindowFor(mainThread);
        const UINT message = window ? FiringMessageFor(window, mainThread) : 0;
        if (!message) return false;
        const bool released = ReleasePausedMainThread(true);
        bool answered = SendFiring(window, message, 1, 0, kMainThreadProbeTimeoutMs);
        if (answered)
            answered = SendFiring(window, message, 0, reinterpret_cast<LPARAM>(&params),
                                  kHandlerPassTimeoutMs);
        if (released) ReleasePausedMainThread(false);
        return answered;
    }
};

} // namespace

IExceptionPlatform& Win32ExceptionPlatform() {
    static TWin32ExceptionPlatform platform;
    return platform;
}

bool PrepareMainThreadHandlerWindow() {
    const DWORD self = GetCurrentThreadId();
    if (self != FirstThreadId()) return false;
    HWND window = HandlerWindowFor(0);
    return window && FiringMessageFor(window, self) != 0;
}

UINT HandlerFiringMessage() {
    AcquireSRWLockExclusive(&firingLock);
    const UINT message = firingMessage;
    ReleaseSRWLockExclusive(&firingLock);
    return message;
}

} // namespace qv
