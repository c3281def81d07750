#include "crashreport/pipeline/win/HandlingThread.h"

#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/FpuState.h"
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <atomic>

namespace qv {

namespace {

// The handling thread's stack: 1 MB of address range reserved instead of the program's default
// (2 MB from the image header). Windows commits a stack page by page as it grows, but Wine commits
// the whole reservation at once (and never less than 1 MB), and the thread lives as long as the
// reporter. The deepest use measured while it built reports of 1 to 50 threads was about 70 KB;
// the dialog runs here too.
constexpr SIZE_T kHandlingStackReserve = 1024 * 1024;

std::atomic<THandlingRoutine> handlingRoutine{nullptr};
std::atomic<DWORD> threadId{static_cast<DWORD>(-1)};
HANDLE thread = nullptr;
HANDLE readEnd = nullptr;
std::atomic<HANDLE> writeEnd{nullptr};
// One writer at a time: a request must reach the pipe whole, and 56 bytes written by two threads
// at once could interleave on some systems.
SRWLOCK writeLock = SRWLOCK_INIT;

struct TRoutineCall {
    THandlingRoutine routine;
    const THandlingRequest* request;
};

uint32_t CallRoutine(void* raw) {
    auto* call = static_cast<TRoutineCall*>(raw);
    try {
        call->routine(*call->request);
    } catch (...) {
        // The pipeline never reports its own failures.
    }
    return 0;
}

bool ReadRequest(THandlingRequest& request) {
    uint8_t bytes[kHandlingRequestSize];
    DWORD got = 0, total = 0;
    while (total < sizeof bytes) {
        if (!ReadFile(readEnd, bytes + total, sizeof bytes - total, &got, nullptr) || got == 0)
            return false;
        total += got;
    }
    request = DecodeHandlingRequest(bytes);
    return true;
}

DWORD WINAPI HandlingThreadProc(void*) {
    // A new thread starts with the system's default floating-point state; made sure of here,
    // since the reports are made on this thread whatever the program did to its own threads.
    EnterDefaultFpuState();
    SetThreadName(GetCurrentThreadId(), "-");
    // Work the start-up leaves to this thread while it waits for its first request.
    PrepareThreadStarters();
    THandlingRequest request;
    while (ReadRequest(request) && request.completionEvent != 0) {
        RunHandlingRoutine(request);
        SetEvent(reinterpret_cast<HANDLE>(request.completionEvent));
        PostThreadMessageA(request.threadId, WM_NULL, 0, 0);
    }
    return 0;
}

void CloseIfOpen(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

} // namespace

bool StartHandlingThread(THandlingRoutine routine) {
    if (thread) return true;
    handlingRoutine.store(routine);
    HANDLE write = nullptr;
    if (!CreatePipe(&readEnd, &write, nullptr, 0)) return false;
    writeEnd.store(write);
    DWORD id = 0;
    thread = CreateThread(nullptr, kHandlingStackReserve, &HandlingThreadProc, nullptr,
                          CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (!thread) {
        CloseIfOpen(readEnd);
        HANDLE end = writeEnd.exchange(nullptr);
        CloseIfOpen(end);
        return false;
    }
    threadId.store(id);
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    ResumeThread(thread);
    return true;
}

void StopHandlingThread(bool processBlocked) {
    if (!thread) return;
    if (!processBlocked) {
        THandlingRequest stop; // a null event ends the thread
        WriteHandlingRequest(stop);
        if (WaitForSingleObject(thread, 500) != WAIT_OBJECT_0) TerminateThread(thread, 0);
    }
    AcquireSRWLockExclusive(&writeLock);
    HANDLE end = writeEnd.exchange(nullptr);
    ReleaseSRWLockExclusive(&writeLock);
    CloseIfOpen(end);
    if (!processBlocked) CloseIfOpen(readEnd);
    CloseIfOpen(thread);
    threadId.store(static_cast<DWORD>(-1));
    handlingRoutine.store(nullptr);
}

DWORD HandlingThreadId() {
    return threadId.load();
}

bool OnHandlingThread() {
    return GetCurrentThreadId() == threadId.load();
}

bool WriteHandlingRequest(const THandlingRequest& request) {
    uint8_t bytes[kHandlingRequestSize];
    EncodeHandlingRequest(request, bytes);
    AcquireSRWLockExclusive(&writeLock);
    HANDLE end = writeEnd.load();
    DWORD written = 0;
    const bool done =
        end && WriteFile(end, bytes, sizeof bytes, &written, nullptr) && written == sizeof bytes;
    ReleaseSRWLockExclusive(&writeLock);
    return done;
}

void RunHandlingRoutine(const THandlingRequest& request) {
    TRoutineCall call{handlingRoutine.load(), &request};
    if (!call.routine) return;
    TCaughtException caught;
    CallInExceptionFrame(&CallRoutine, &call, caught);
}

} // namespace qv
