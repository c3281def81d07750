#include "crashreport/diagnostics/image/win/GuardedRead.h"

#include "crashreport/diagnostics/image/SystemToolsScrambled.h"
#include "crashreport/diagnostics/image/win/SystemToolsProc.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace qv {

namespace {

using ReadMemoryFn = BOOL(WINAPI*)(HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T*);

constexpr auto kKernelModule = Scramble("kernel32.dll");
constexpr auto kReadService = Scramble("ReadProcessMemory");

// Resolved once; a race resolves it twice to the same value.
ReadMemoryFn ReadService() {
    static std::atomic<ReadMemoryFn> cached{nullptr};
    ReadMemoryFn fn = cached.load(std::memory_order_acquire);
    if (fn) return fn;
    char module[sizeof kKernelModule.bytes];
    char name[sizeof kReadService.bytes];
    kKernelModule.Unscramble(module);
    kReadService.Unscramble(name);
    fn = ProcAs<ReadMemoryFn>(GetModuleHandleA(module), name);
    cached.store(fn, std::memory_order_release);
    return fn;
}

bool IsRegionReadable(const MEMORY_BASIC_INFORMATION& info) {
    return info.State == MEM_COMMIT && IsReadableProtection(info.Protect);
}

// Every region that [address, address + count) touches must be readable.
bool RangeReadableNow(uintptr_t address, size_t count) {
    const uintptr_t last = address + (count == 0 ? 0 : count - 1);
    uintptr_t at = address;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<LPCVOID>(at), &info, sizeof info) != sizeof info ||
            !IsRegionReadable(info))
            return false;
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd == 0 || regionEnd - 1 >= last) return true; // 0: region ends at 4 GB
        at = regionEnd;
    }
}

} // namespace

bool IsRangeReadable(const void* address, size_t count) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (!address || (count != 0 && count - 1 > UINTPTR_MAX - at)) return false;
    return RangeReadableNow(at, count);
}

// Copy-on-write pages read like read-only ones and cannot fault. They matter: Wine keeps an
// image's writable sections (.idata with the import pointers, .data) as PAGE_WRITECOPY even
// after the loader has written them, and on Windows a DLL's untouched .data stays so too;
// refusing them would make every call through an import pointer look like invalid code.
bool IsReadableProtection(unsigned long protection) {
    switch (protection) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return true;
    default:
        return false;
    }
}

bool GuardedRead(const void* source, void* destination, size_t count, const TDATryRead* snapshot) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(source);
    if (!source) return false;
    if (count != 0 && (!destination || count - 1 > UINTPTR_MAX - address)) return false;
    const bool readable =
        snapshot ? snapshot->IsReadable(address, count) : RangeReadableNow(address, count);
    if (!readable) return false;
    if (count == 0) return true;
    ReadMemoryFn read = ReadService();
    if (!read) return false;
    SIZE_T copied = 0;
    return read(GetCurrentProcess(), source, destination, count, &copied) && copied == count;
}

TDATryRead* TakeReadableSnapshot() {
    TDATryRead* snapshot = new (std::nothrow) TDATryRead;
    if (!snapshot) return nullptr;
    uintptr_t at = 0;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<LPCVOID>(at), &info, sizeof info) != sizeof info) break;
        const uint64_t start = reinterpret_cast<uintptr_t>(info.BaseAddress);
        const uint64_t end = start + info.RegionSize;
        if (!snapshot->Add(start, end, IsRegionReadable(info))) {
            delete snapshot;
            return nullptr;
        }
        if (end > UINTPTR_MAX || end <= at) break;
        at = static_cast<uintptr_t>(end);
    }
    return snapshot;
}

void ReleaseReadableSnapshot(TDATryRead* snapshot) {
    delete snapshot;
}

} // namespace qv
