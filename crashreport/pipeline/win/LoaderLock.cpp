/*
 * Resolves ntdll's lock and unlock routines once, in a namespace-scope object built when the
 * module starts. Each TLoaderLockTry then makes a single try-only lock call and records whether it
 * got the lock. Its destructor releases the lock with the returned cookie only in that case.
 */
#include "crashreport/pipeline/win/LoaderLock.h"

namespace qv {

namespace {

// Disposition 1 when the try took the lock, 2 when another thread holds it.
using TLockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using TUnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockTaken = 1;

struct TLoaderLockCalls {
    TLockLoaderLock lock = nullptr;
    TUnlockLoaderLock unlock = nullptr;
    TLoaderLockCalls() {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (!ntdll) return;
        lock = reinterpret_cast<TLockLoaderLock>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        unlock = reinterpret_cast<TUnlockLoaderLock>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    }
};
const TLoaderLockCalls calls;

} // namespace

TLoaderLockTry::TLoaderLockTry() {
    available_ = calls.lock && calls.unlock;
    if (!available_) return;
    ULONG disposition = 0;
    // Both a non-negative status and disposition 1 are required. Disposition 2 (held by another
    // thread) leaves taken_ false, so the destructor does not unlock.
    taken_ = calls.lock(kLoaderLockTryOnly, &disposition, &cookie_) >= 0 &&
             disposition == kLoaderLockTaken;
}

TLoaderLockTry::~TLoaderLockTry() {
    // The cookie from the lock call pairs this unlock with that lock; flags are 0.
    if (taken_) calls.unlock(0, cookie_);
}

} // namespace qv
