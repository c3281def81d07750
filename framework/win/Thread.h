// The window layer's thread object: derive from TThread, put the work in Execute, and call Start
// once the object is built (the thread's class name, which the crash reporter records, is then
// that of the most derived class). Execute polls Terminated() to stop early; Synchronize runs a
// method on the main thread, whose message loop calls CheckSynchronize.
//
// A C++ exception escaping Execute ends the thread: it is kept as FatalException and handed to
// the execute-exception hook. One escaping a synchronised method is handed to the synchronise
// hook on the main thread and thrown again to the caller of Synchronize. The crash reporter sets
// both hooks; without them the exceptions are only kept or thrown again.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

namespace fw {

class TThread {
public:
    TThread();
    // A running thread must have ended (WaitFor) before its object is destroyed; the destructor
    // asks it to end and waits for it as a last resort, when the derived parts are gone already.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates the system thread and runs Execute on it. Once per object; false when the thread
    // cannot be created (or was started already).
    bool Start();
    // Asks Execute to end (Terminated() turns true).
    void Terminate() { terminated_.store(true); }
    // Waits for the end of the thread and returns ReturnValue. On the main thread the wait keeps
    // running synchronised methods, so a thread waiting in Synchronize can finish. Not for a
    // thread that frees itself.
    int WaitFor();
    // The object deletes itself when Execute has ended (set before Start).
    bool FreeOnTerminate = false;

    DWORD ThreadID() const { return threadId_; }
    HANDLE Handle() const { return handle_; }
    bool Finished() const { return finished_.load(); }
    std::exception_ptr FatalException() const { return fatalException_; }

    // Runs method on the main thread and returns when it has run there (directly when called on
    // the main thread). An exception escaping method is thrown again here.
    void Synchronize(const std::function<void()>& method);

    // Runs the synchronised methods waiting for the main thread; call on the main thread (the
    // message loops of the layer do). True when one ran.
    static bool CheckSynchronize();
    // The thread that runs the program's start-up: synchronised methods run there.
    static DWORD MainThreadId();

    // The crash reporter's entry points, called on the thread concerned.
    using TExceptionHook = void (*)(TThread* thread, std::exception_ptr error);
    static void SetExceptionHooks(TExceptionHook onExecute, TExceptionHook onSynchronize);
    // The thread procedure every thread object starts on (with the object as its parameter),
    // and the routine that starts it: the crash reporter recognises thread objects by the first
    // and counts the second among the thread-starting routines.
    static LPTHREAD_START_ROUTINE ThreadProcedure();
    static const void* StartRoutine();

protected:
    virtual void Execute() = 0;
    bool Terminated() const { return terminated_.load(); }
    int ReturnValue = 0;

private:
    static DWORD WINAPI ThreadProc(void* self);

    HANDLE handle_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr fatalException_;
};

} // namespace fw
