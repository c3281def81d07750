/*
 * Reads this process's memory for the code analyser one page at a time. Read splits a range into
 * pieces that each lie within one page, and Page serves each piece from a four-slot cache that
 * belongs to the reader. CopyPage fills a slot in this order: the process-wide shared copies, then
 * a guarded read, then, for copy-on-write pages, ReadProcessMemory resolved by name. Shared copies
 * exist only while at least one TSharedImagePages lives. The first scope allocates 96 page slots
 * and the last one frees them, all under one SRW lock.
 */
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"

#include "crashreport/diagnostics/image/SystemToolsScrambled.h"
#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/image/win/SystemToolsProc.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace X86 {
namespace {

using ReadMemoryFn = BOOL(WINAPI*)(HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T*);

constexpr auto KernelModule = qv::Scramble("kernel32.dll");
constexpr auto ReadServiceName = qv::Scramble("ReadProcessMemory");

// The process-memory read service, resolved by its scrambled name like the guarded read's.
ReadMemoryFn ReadService() {
    // The atomic lets readers on several threads resolve the pointer without a lock. A failed
    // lookup stores null, so the next call tries again.
    static std::atomic<ReadMemoryFn> cached{nullptr};
    ReadMemoryFn fn = cached.load(std::memory_order_acquire);
    if (fn) return fn;
    char module[sizeof KernelModule.bytes];
    char name[sizeof ReadServiceName.bytes];
    KernelModule.Unscramble(module);
    ReadServiceName.Unscramble(name);
    fn = qv::ProcAs<ReadMemoryFn>(GetModuleHandleA(module), name);
    cached.store(fn, std::memory_order_release);
    return fn;
}

// Committed, copy-on-write and nothing else (no guard, no caching attributes).
bool IsCopyOnWritePage(const void* page) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(page, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           (info.Protect == PAGE_WRITECOPY || info.Protect == PAGE_EXECUTE_WRITECOPY);
}

// The shared copies: a fixed number of page slots, replaced in turn, allocated while a scope
// lives. Slots are looked up under the shared lock and filled under the exclusive one.
constexpr int kSharedPages = 96;
constexpr uint32_t kPageBytes = 4096;

struct TSharedPages {
    SRWLOCK lock = SRWLOCK_INIT;
    int users = 0;
    // Points to kSharedPages pages of kPageBytes each. It is null when no scope lives or the
    // allocation failed, and every lookup and store checks it under the lock.
    uint8_t (*bytes)[kPageBytes] = nullptr;
    uint32_t address[kSharedPages] = {};
    bool valid[kSharedPages] = {};
    int next = 0;
};
TSharedPages shared;

bool FindShared(uint32_t pageAddress, uint8_t* destination) {
    AcquireSRWLockShared(&shared.lock);
    bool found = false;
    // Linear scan of every slot; the first valid slot holding pageAddress is copied out.
    for (int i = 0; shared.bytes && i < kSharedPages && !found; ++i) {
        if (!shared.valid[i] || shared.address[i] != pageAddress) continue;
        std::memcpy(destination, shared.bytes[i], kPageBytes);
        found = true;
    }
    ReleaseSRWLockShared(&shared.lock);
    return found;
}

// Image pages that nobody can write: what they hold stays for the module's life.
bool IsUnwritableImagePage(uint32_t pageAddress) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(pageAddress)), &info,
                        sizeof info) == sizeof info &&
           info.State == MEM_COMMIT && info.Type == MEM_IMAGE &&
           (info.Protect == PAGE_EXECUTE || info.Protect == PAGE_EXECUTE_READ ||
            info.Protect == PAGE_READONLY);
}

void KeepShared(uint32_t pageAddress, const uint8_t* source) {
    AcquireSRWLockExclusive(&shared.lock);
    if (shared.bytes) {
        const int slot = shared.next;
        // Slots are replaced round-robin whether or not they are valid: the 97th store overwrites
        // slot 0.
        shared.next = (slot + 1) % kSharedPages;
        std::memcpy(shared.bytes[slot], source, kPageBytes);
        shared.address[slot] = pageAddress;
        shared.valid[slot] = true;
    }
    ReleaseSRWLockExclusive(&shared.lock);
}

bool SharingPages() {
    AcquireSRWLockShared(&shared.lock);
    const bool sharing = shared.bytes != nullptr;
    ReleaseSRWLockShared(&shared.lock);
    return sharing;
}

} // namespace

TSharedImagePages::TSharedImagePages() {
    AcquireSRWLockExclusive(&shared.lock);
    // users counts live scopes on all threads, so only the first of nested or overlapping scopes
    // allocates. If VirtualAlloc fails, bytes stays null and nothing is shared until the count
    // drops back to 0.
    if (shared.users++ == 0) {
        shared.bytes = static_cast<uint8_t(*)[kPageBytes]>(
            VirtualAlloc(nullptr, kSharedPages * kPageBytes, MEM_RESERVE | MEM_COMMIT,
                         PAGE_READWRITE));
        for (bool& valid : shared.valid)
            valid = false;
        shared.next = 0;
    }
    ReleaseSRWLockExclusive(&shared.lock);
}

TSharedImagePages::~TSharedImagePages() {
    AcquireSRWLockExclusive(&shared.lock);
    // The null check covers a first scope whose allocation failed.
    if (--shared.users == 0 && shared.bytes) {
        VirtualFree(shared.bytes, 0, MEM_RELEASE);
        shared.bytes = nullptr;
    }
    ReleaseSRWLockExclusive(&shared.lock);
}

// The guarded read, and for a page it refuses that is copy-on-write, the same copy through the
// read service (which fails instead of faulting should the page go away meanwhile).
bool TProcessMemoryReader::CopyPage(uint32_t pageAddress, uint8_t* destination) {
    static_assert(PageSize == kPageBytes);
    const void* page = reinterpret_cast<const void*>(static_cast<uintptr_t>(pageAddress));
    // Sampled once per page. If the last scope ends before KeepShared, KeepShared's own null check
    // under the exclusive lock skips the store.
    const bool sharing = SharingPages();
    if (sharing && FindShared(pageAddress, destination)) return true;
    if (qv::GuardedRead(page, destination, PageSize, snapshot_)) {
        // Only a successful read of a committed image page with execute, execute-read or read-only
        // protection is stored, so no reader is served another reader's copy of a page that could
        // change.
        if (sharing && IsUnwritableImagePage(pageAddress)) KeepShared(pageAddress, destination);
        return true;
    }
    // Guard pages, uncommitted pages and any other page the guarded read refused fail here.
    if (!IsCopyOnWritePage(page)) return false;
    ReadMemoryFn read = ReadService();
    SIZE_T copied = 0;
    // A short copy counts as failure, so a half-filled page is never cached.
    return read && read(GetCurrentProcess(), page, destination, PageSize, &copied) &&
           copied == PageSize;
}

const uint8_t* TProcessMemoryReader::Page(uint32_t pageAddress) {
    // Cache hits are neither counted in pageReads_ nor do they move nextVictim_.
    for (int i = 0; i < CachedPages; ++i)
        if (cachedValid_[i] && cachedAddress_[i] == pageAddress) return pages_[i];
    // Page 0 is never mapped on Windows; reading it would only be refused anyway.
    if (pageAddress == 0) return nullptr;
    const int slot = nextVictim_;
    ++pageReads_;
    // The slot is invalidated first because CopyPage overwrites its bytes. On failure it stays
    // invalid and nextVictim_ is unchanged, so the next miss reuses it.
    cachedValid_[slot] = false;
    if (!CopyPage(pageAddress, pages_[slot])) return nullptr;
    nextVictim_ = (slot + 1) % CachedPages;
    cachedAddress_[slot] = pageAddress;
    cachedValid_[slot] = true;
    return pages_[slot];
}

bool TProcessMemoryReader::Read(uint32_t address, void* destination, uint32_t count) {
    // Refuses ranges that wrap. Example: address 0xFFFFF000 with count 0x1000 ends at 0xFFFFFFFF
    // and passes, while count 0x1001 fails. A count of 0 skips the test, where count - 1 would
    // underflow.
    if (count != 0 && count - 1 > UINT32_MAX - address) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const uint32_t pageAddress = address & ~(PageSize - 1);
        const uint8_t* page = Page(pageAddress);
        // A failure part-way leaves the earlier pieces already copied into destination.
        if (!page) return false;
        const uint32_t within = address - pageAddress;
        // Example: address 0x1FFE with count 8 copies 2 bytes from page 0x1000, then 6 bytes from
        // page 0x2000.
        const uint32_t piece = count < PageSize - within ? count : PageSize - within;
        std::memcpy(out, page + within, piece);
        out += piece;
        count -= piece;
        address += piece;
    }
    return true;
}

void TProcessMemoryReader::Forget() {
    // Only the validity flags are cleared; pageReads_ and the replacement position are kept.
    for (bool& valid : cachedValid_)
        valid = false;
}

} // namespace X86
