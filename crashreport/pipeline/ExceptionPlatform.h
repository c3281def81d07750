// What the exception object needs from the system: thread ids, the worker thread that completes
// a report, the please-wait window, screenshots, the guarded memory reads of the object-validity
// test and the synchronous handler pass on the main thread. The Win32 implementation
// (win/ExceptionPlatformWin.h) is the default on Windows; tests install fakes. Every operation
// reports failure by its result and never throws.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/ui/ProgressAlert.h"

#include <cstddef>
#include <cstdint>

namespace qv {

using TWorkerRoutine = void (*)(void* argument);

class IExceptionPlatform {
public:
    virtual uint32_t CurrentThreadId() = 0;
    // The first thread of the process.
    virtual uint32_t MainThreadId() = 0;

    // Starts routine(argument) on a new thread hidden from reports; false when it cannot start.
    virtual bool StartWorker(TWorkerRoutine routine, void* argument, void*& handle,
                             uint32_t& threadId) = 0;
    // Waits for the worker without limit, then closes the handle.
    virtual void FinishWorker(void* handle) = 0;
    // Ends the worker without waiting for it to finish (the process is blocked, so it might
    // never), then closes the handle. A worker found holding one of the process's own locks is
    // leaving, not blocked: it gets a moment to end and is otherwise left running, since ended
    // there it would keep the lock held for good.
    virtual void EndWorker(void* handle) = 0;
    // Runs the worker at the highest priority (someone waits for it).
    virtual void RaiseWorkerPriority(void* handle) = 0;
    // Closes a thread handle (the background sending thread's).
    virtual void CloseThreadHandle(void* handle) = 0;

    // A please-wait window (not shown yet) with the title and the "BVIPLWAIT" glyph; a new
    // reference, or null.
    virtual IProgressAlert* CreatePleaseWait(const char* title) = 0;
    // The whole screen, or the application's windows only; null when it cannot be taken.
    virtual TScreenshotRef TakeScreenshot(bool applicationOnly) = 0;

    // Whether the address lies in the image of a loaded module.
    virtual bool InLoadedImage(const void* address) = 0;
    // Copies size bytes without faulting; false when any of them cannot be read.
    virtual bool ReadMemory(const void* address, void* destination, size_t size) = 0;

    // The synchronous pass: whether the main thread's message-handler window exists, and the
    // call that runs RunSynchronousHandlerPass(params) on the main thread (releasing a paused
    // main thread for the time). False when the main thread did not answer.
    virtual bool MainThreadReachable() = 0;
    virtual bool CallOnMainThread(TFireHandlersParams& params) = 0;

protected:
    ~IExceptionPlatform() = default;
};

// The installed platform; else on Windows the Win32 one; elsewhere null (then reports are
// completed on the calling thread, nothing runs on the main thread and no object is valid).
IExceptionPlatform* ExceptionPlatform();
// Installs a platform (tests); null returns to the default.
void SetExceptionPlatform(IExceptionPlatform* platform);

// Whether the process is blocked (the loader or process-environment lock is held, so a new
// thread could never start and a worker might never finish): the pipeline's test, installed by
// the pipeline. Without one the process counts as not blocked. A blocked process completes
// reports on the calling thread, waits for no worker and ends a worker instead of waiting.
using TProcessBlockedTest = bool (*)();
void SetProcessBlockedTest(TProcessBlockedTest test);
bool ProcessBlocked();

} // namespace qv
