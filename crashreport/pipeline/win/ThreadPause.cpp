/*
 * Pauses the program's threads while a report is made, without suspending them:
 * SuspendApplicationThreads chooses threads and resets two manual-reset events, and the threads
 * block on those events by themselves when they reach PauseHereIfRequested. The hooked GetMessage
 * and PeekMessage calls in this module's imports reach it, and WakeMainThread posts WM_NULL so
 * that the main thread's message loop comes round to it. The main thread waits on its own event,
 * so ReleasePausedMainThread can let it run or hold it again apart from the others. Resuming, or
 * EndThreadPause, sets both events.
 */
#include "crashreport/pipeline/win/ThreadPause.h"

#include "crashreport/diagnostics/image/win/MessageHandler.h"
#include "crashreport/pipeline/win/CodePatch.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>

namespace qv {

namespace {

using TGetMessage = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT);
using TPeekMessage = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT, UINT);

// The pause lock is made at the first pause and guards the list and the events' creation.
std::atomic<bool> pauseStarted{false};
// A critical section cannot be initialised statically as the SRW locks are, so startLock makes
// pauseLock once, at the first pause.
SRWLOCK startLock = SRWLOCK_INIT;
bool pauseLockMade = false;
CRITICAL_SECTION pauseLock;
std::vector<DWORD> pausedThreads;
bool mainThreadPaused = false;
HANDLE mainEvent = nullptr;   // manual-reset: the first thread waits on it
HANDLE othersEvent = nullptr; // manual-reset: every other paused thread waits on it

SRWLOCK hookLock = SRWLOCK_INIT;
std::vector<TCodePatch> messagePatches;
TGetMessage realGetMessageA = nullptr;
TGetMessage realGetMessageW = nullptr;
TPeekMessage realPeekMessageA = nullptr;
TPeekMessage realPeekMessageW = nullptr;

// Its address identifies the image holding this code, so only that module's imports are
// redirected.
void ModuleAnchor() {}

// The real pointer is stored before the import is redirected, so a hook is never reached with it
// null.
BOOL WINAPI HookedGetMessageA(MSG* message, HWND window, UINT first, UINT last) {
    PauseHereIfRequested();
    return realGetMessageA(message, window, first, last);
}
BOOL WINAPI HookedGetMessageW(MSG* message, HWND window, UINT first, UINT last) {
    PauseHereIfRequested();
    return realGetMessageW(message, window, first, last);
}
BOOL WINAPI HookedPeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    PauseHereIfRequested();
    return realPeekMessageA(message, window, first, last, remove);
}
BOOL WINAPI HookedPeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    PauseHereIfRequested();
    return realPeekMessageW(message, window, first, last, remove);
}

// True when the image containing the address has a resource named EXCEPT of type OST; addresses
// outside any image give false.
bool CarriesDebugInfo(uint32_t codeAddress) {
    HMODULE module = ImageOfAddress(reinterpret_cast<const void*>(codeAddress));
    return module && FindResourceA(module, "EXCEPT", "OST");
}

// The threads of the process other than the ones named, whose recorded creation address lies in
// a module with the crash reporter's debug information.
std::vector<DWORD> ThreadsToPause(DWORD current, DWORD mainThread, DWORD exceptThreadId) {
    std::vector<DWORD> chosen;
    std::vector<TThreadInfo> listed;
    // If the list cannot be had within 50 ms, no thread is paused. Threads without an entry or
    // without a creation address are never chosen.
    if (!ReadThreadInfoList(listed, 50)) return chosen;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return chosen;
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    const DWORD process = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &thread); more;
         more = Thread32Next(snapshot, &thread)) {
        const DWORD id = thread.th32ThreadID;
        if (thread.th32OwnerProcessID != process || id == current || id == mainThread ||
            id == exceptThreadId)
            continue;
        auto entry = std::find_if(listed.begin(), listed.end(),
                                  [&](const TThreadInfo& info) { return info.threadId == id; });
        if (entry != listed.end() && entry->creationAddress &&
            CarriesDebugInfo(entry->creationAddress))
            chosen.push_back(id);
    }
    CloseHandle(snapshot);
    return chosen;
}

// A window found for the thread takes the message; otherwise it goes to the thread's queue.
void WakeMainThread(DWORD mainThread) {
    if (HWND window = HandlerWindowFor(mainThread))
        PostMessageA(window, WM_NULL, 0, 0);
    else
        PostThreadMessageA(mainThread, WM_NULL, 0, 0);
}

// A failed creation leaves the event null; PauseHereIfRequested then finds nothing to wait on, and
// that thread is not held.
HANDLE ResetOrCreate(HANDLE& event) {
    if (event)
        ResetEvent(event);
    else
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

} // namespace

void SuspendApplicationThreads(bool suspend, DWORD exceptThreadId) {
    const DWORD mainThread = FirstThreadId();
    // Before any pause, a resume request has nothing to release and returns at once.
    if (!pauseStarted.load()) {
        if (!suspend) return;
        AcquireSRWLockExclusive(&startLock);
        // The flag is tested under the lock, so two first callers initialise pauseLock only once.
        if (!pauseLockMade) InitializeCriticalSection(&pauseLock);
        pauseLockMade = true;
        ReleaseSRWLockExclusive(&startLock);
        InstallMessageHooks();
    }
    const DWORD current = GetCurrentThreadId();
    std::vector<DWORD> chosen;
    // The thread snapshot is taken before pauseLock, so threads that are checking for a pause are
    // not kept waiting while it is built.
    if (suspend) chosen = ThreadsToPause(current, mainThread, exceptThreadId);
    EnterCriticalSection(&pauseLock);
    if (suspend) {
        ResetOrCreate(mainEvent);
        ResetOrCreate(othersEvent);
        pausedThreads = std::move(chosen);
        // The main thread is held only when it is neither the caller nor the excepted thread. On
        // resume, pausedThreads and this flag are kept; only the events change.
        mainThreadPaused = mainThread != current && mainThread != exceptThreadId;
    } else {
        if (mainEvent) SetEvent(mainEvent);
        if (othersEvent) SetEvent(othersEvent);
    }
    LeaveCriticalSection(&pauseLock);
    // Stored only after pauseLock exists and the state is set; PauseHereIfRequested checks this
    // flag before it enters the lock.
    pauseStarted.store(true);
    WakeMainThread(mainThread);
}

void PauseHereIfRequested() {
    if (!pauseStarted.load()) return;
    // The waits and list calls below may change the last error, so the value is put back before
    // the hooked call continues.
    const DWORD error = GetLastError();
    NoteCurrentThread();
    const DWORD self = GetCurrentThreadId();
    HANDLE waitFor = nullptr;
    EnterCriticalSection(&pauseLock);
    if (self == FirstThreadId()) {
        if (mainThreadPaused) waitFor = mainEvent;
    } else if (std::find(pausedThreads.begin(), pausedThreads.end(), self) != pausedThreads.end()) {
        waitFor = othersEvent;
    }
    LeaveCriticalSection(&pauseLock);
    // The wait happens outside the lock, so a resume can take the lock and set the event.
    if (waitFor) WaitForSingleObject(waitFor, INFINITE);
    SetLastError(error);
}

// Patches are made only once; later calls just report whether any patch is in place. A function
// that user32 lacks is skipped, as is every hook when this image cannot be found.
bool InstallMessageHooks() {
    AcquireSRWLockExclusive(&hookLock);
    if (messagePatches.empty()) {
        HMODULE user32 = GetModuleHandleA("user32.dll");
        HMODULE self = ImageOfAddress(reinterpret_cast<const void*>(&ModuleAnchor));
        struct THook {
            const char* name;
            void** real;
            const void* hook;
        };
        const THook hooks[] = {
            {"GetMessageA", reinterpret_cast<void**>(&realGetMessageA),
             reinterpret_cast<const void*>(&HookedGetMessageA)},
            {"GetMessageW", reinterpret_cast<void**>(&realGetMessageW),
             reinterpret_cast<const void*>(&HookedGetMessageW)},
            {"PeekMessageA", reinterpret_cast<void**>(&realPeekMessageA),
             reinterpret_cast<const void*>(&HookedPeekMessageA)},
            {"PeekMessageW", reinterpret_cast<void**>(&realPeekMessageW),
             reinterpret_cast<const void*>(&HookedPeekMessageW)},
        };
        for (const THook& hook : hooks) {
            void* real =
                user32 ? reinterpret_cast<void*>(GetProcAddress(user32, hook.name)) : nullptr;
            if (!real || !self) continue;
            *hook.real = real;
            RedirectImports(self, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(real))},
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hook.hook)),
                            messagePatches);
        }
    }
    const bool installed = !messagePatches.empty();
    ReleaseSRWLockExclusive(&hookLock);
    return installed;
}

void RemoveMessageHooks() {
    AcquireSRWLockExclusive(&hookLock);
    UndoPatches(messagePatches);
    ReleaseSRWLockExclusive(&hookLock);
}

// The hooks are removed before the waiters are released. pauseStarted stays set, so later checks
// still take the lock.
void EndThreadPause() {
    RemoveMessageHooks();
    if (!pauseStarted.load()) return;
    EnterCriticalSection(&pauseLock);
    if (mainEvent) SetEvent(mainEvent);
    if (othersEvent) SetEvent(othersEvent);
    LeaveCriticalSection(&pauseLock);
}

// With release, the result is true only when the main thread was being held and has now been let
// go. For example, after a pause that holds it, the first call returns true and a second returns
// false. Without release, the result is whether the event was reset, which holds the main thread
// again.
bool ReleasePausedMainThread(bool release) {
    if (!pauseStarted.load()) return false;
    EnterCriticalSection(&pauseLock);
    // mainThreadPaused stays set after a resume; the event tells whether the pause holds now.
    bool held = false;
    if (mainThreadPaused && mainEvent) {
        if (release) {
            held = WaitForSingleObject(mainEvent, 0) == WAIT_TIMEOUT;
            if (held) SetEvent(mainEvent);
        } else {
            held = ResetEvent(mainEvent) != FALSE;
        }
    }
    LeaveCriticalSection(&pauseLock);
    return held;
}

// The copy is made under the lock; after a resume it still lists the threads of the last pause.
std::vector<DWORD> PausedThreadIds() {
    if (!pauseStarted.load()) return {};
    EnterCriticalSection(&pauseLock);
    std::vector<DWORD> copy = pausedThreads;
    LeaveCriticalSection(&pauseLock);
    return copy;
}

} // namespace qv
