#include "framework/win/Thread.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace fw {

namespace {

const DWORD mainThread = GetCurrentThreadId(); // static initialisation runs on the main thread

std::atomic<TThread::TExceptionHook> executeHook{nullptr};
std::atomic<TThread::TExceptionHook> synchronizeHook{nullptr};

// One call of Synchronize waiting for the main thread; lives on the caller's stack.
struct TSyncRequest {
    TThread* thread;
    const std::function<void()>* method;
    HANDLE done;
    std::exception_ptr error;
};

std::mutex queueLock;
std::deque<TSyncRequest*> queue;
// Set when a request is queued, so that WaitFor on the main thread wakes up for it.
HANDLE queuedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);

void CallHook(TThread::TExceptionHook hook, TThread* thread, std::exception_ptr error) noexcept {
    if (!hook) return;
    try {
        hook(thread, error);
    } catch (...) {
        // The reporter's failure must not change what happens to the thread.
    }
}

TSyncRequest* NextRequest() {
    std::lock_guard<std::mutex> lock(queueLock);
    if (queue.empty()) return nullptr;
    TSyncRequest* request = queue.front();
    queue.pop_front();
    return request;
}

} // namespace

TThread::TThread() = default;

TThread::~TThread() {
    if (!handle_) return;
    if (GetCurrentThreadId() != threadId_ && !Finished()) {
        Terminate();
        WaitForSingleObject(handle_, INFINITE);
    }
    CloseHandle(handle_);
}

bool TThread::Start() {
    if (handle_) return false;
    // Suspended first: the id and handle are stored before Execute can run (and, with
    // FreeOnTerminate, before the object can be gone).
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &id);
    if (!handle) return false;
    handle_ = handle;
    threadId_ = id;
    ResumeThread(handle);
    return true;
}

DWORD WINAPI TThread::ThreadProc(void* self) {
    auto* thread = static_cast<TThread*>(self);
    try {
        if (!thread->Terminated()) thread->Execute();
    } catch (...) {
        thread->fatalException_ = std::current_exception();
        CallHook(executeHook.load(), thread, thread->fatalException_);
    }
    const bool freeIt = thread->FreeOnTerminate;
    const DWORD result = static_cast<DWORD>(thread->ReturnValue);
    thread->finished_.store(true);
    if (freeIt) delete thread;
    return result;
}

int TThread::WaitFor() {
    if (!handle_) return ReturnValue;
    if (GetCurrentThreadId() == mainThread) {
        const HANDLE waits[2] = {handle_, queuedEvent};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            CheckSynchronize();
    } else {
        WaitForSingleObject(handle_, INFINITE);
    }
    return ReturnValue;
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (GetCurrentThreadId() == mainThread) {
        method();
        return;
    }
    TSyncRequest request{this, &method, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
    if (!request.done) {
        method(); // no event to wait on: run it here rather than not at all
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueLock);
        queue.push_back(&request);
    }
    SetEvent(queuedEvent);
    // Wakes a message loop blocked in GetMessage; the loop then calls CheckSynchronize.
    PostThreadMessageA(mainThread, WM_NULL, 0, 0);
    WaitForSingleObject(request.done, INFINITE);
    CloseHandle(request.done);
    if (request.error) std::rethrow_exception(request.error);
}

bool TThread::CheckSynchronize() {
    if (GetCurrentThreadId() != mainThread) return false;
    bool ran = false;
    while (TSyncRequest* request = NextRequest()) {
        try {
            (*request->method)();
        } catch (...) {
            request->error = std::current_exception();
            CallHook(synchronizeHook.load(), request->thread, request->error);
        }
        ran = true;
        SetEvent(request->done);
    }
    return ran;
}

DWORD TThread::MainThreadId() {
    return mainThread;
}

void TThread::SetExceptionHooks(TExceptionHook onExecute, TExceptionHook onSynchronize) {
    executeHook.store(onExecute);
    synchronizeHook.store(onSynchronize);
}

LPTHREAD_START_ROUTINE TThread::ThreadProcedure() {
    return &ThreadProc;
}

const void* TThread::StartRoutine() {
    // A non-virtual member function pointer holds the routine's address first (Itanium C++ ABI).
    bool (TThread::*start)() = &TThread::Start;
    const void* address = nullptr;
    static_assert(sizeof start >= sizeof address);
    __builtin_memcpy(&address, &start, sizeof address);
    return address;
}

} // namespace fw
