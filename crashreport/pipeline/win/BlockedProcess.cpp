#include "crashreport/pipeline/win/BlockedProcess.h"

#include <atomic>

namespace qv {

namespace {

// Offsets in the 32-bit process environment block (its layout is fixed since Windows NT 4):
// FastPebLock at 0x1C, LoaderLock at 0xA0, both pointers to critical sections.
constexpr uint32_t kPebFastLockOffset = 0x1C;
constexpr uint32_t kPebLoaderLockOffset = 0xA0;

std::atomic<int> layout{-1};

const CRITICAL_SECTION* PebLock(uint32_t offset) {
    // The thread environment block (fs:0) holds the process environment block's address at 0x30.
    uint32_t pebAddress = 0;
    asm volatile("movl %%fs:0x30, %0" : "=r"(pebAddress));
    const auto* peb = reinterpret_cast<const uint8_t*>(pebAddress);
    if (!peb) return nullptr;
    return *reinterpret_cast<const CRITICAL_SECTION* const*>(peb + offset);
}

} // namespace

TLockLayout SystemLockLayout() {
    int known = layout.load();
    if (known < 0) {
        CRITICAL_SECTION test;
        InitializeCriticalSection(&test);
        EnterCriticalSection(&test);
        known = static_cast<int>(LockLayoutFromEnteredCount(test.LockCount));
        LeaveCriticalSection(&test);
        DeleteCriticalSection(&test);
        layout.store(known);
    }
    return static_cast<TLockLayout>(known);
}

bool CriticalSectionHeld(const CRITICAL_SECTION* lock) {
    if (!lock) return false;
    const LONG count = *static_cast<const volatile LONG*>(&lock->LockCount);
    return LockCountHeld(count, SystemLockLayout());
}

bool ProcessLocksHeld() {
    return CriticalSectionHeld(PebLock(kPebLoaderLockOffset)) ||
           CriticalSectionHeld(PebLock(kPebFastLockOffset));
}

bool ProcessLocksHeldBy(DWORD threadId) {
    for (uint32_t offset : {kPebLoaderLockOffset, kPebFastLockOffset}) {
        const CRITICAL_SECTION* lock = PebLock(offset);
        if (!CriticalSectionHeld(lock)) continue;
        const auto owner = reinterpret_cast<uintptr_t>(
            *static_cast<HANDLE const volatile*>(&lock->OwningThread));
        if (owner == threadId) return true;
    }
    return false;
}

bool ProcessBlocked(DWORD waitMs, DWORD stepMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (!ProcessLocksHeld()) return false;
        if (GetTickCount() - start >= waitMs) return true;
        Sleep(stepMs);
    }
}

} // namespace qv
