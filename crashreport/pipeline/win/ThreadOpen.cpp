/*
 * Looks up kernel32's OpenThread and ntdll's NtOpenThread at run time and opens a thread by its id
 * through one of them. The addresses are resolved at most once per process, guarded by an atomic
 * flag, and are kept in atomics so concurrent callers read whole pointers. OpenThreadById prefers
 * kernel32 and falls back to the native call.
 */
#include "crashreport/pipeline/win/ThreadOpen.h"

#include <atomic>

namespace qv {

namespace {

using TOpenThread = HANDLE(WINAPI*)(DWORD access, BOOL inherit, DWORD threadId);

// The native call's arguments (ntdll's OBJECT_ATTRIBUTES and CLIENT_ID, 32-bit layout).
struct TObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    void* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};
struct TClientId {
    HANDLE uniqueProcess;
    HANDLE uniqueThread;
};
using TNtOpenThread = LONG(NTAPI*)(HANDLE* thread, ACCESS_MASK access,
                                   TObjectAttributes* attributes, TClientId* client);

std::atomic<bool> resolved{false};
std::atomic<TOpenThread> openThread{nullptr};
std::atomic<TNtOpenThread> ntOpenThread{nullptr};

// GetModuleHandleA only finds modules that are already loaded, so nothing is loaded here; null
// when the module or the export is missing.
template <typename T> T Lookup(const char* module, const char* name) {
    HMODULE handle = GetModuleHandleA(module);
    return handle ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
                  : nullptr;
}

} // namespace

void ResolveThreadOpeners() {
    // The acquire load pairs with the release store below, so a thread that sees the flag set also
    // sees both stored addresses.
    if (resolved.load(std::memory_order_acquire)) return;
    // Two threads may resolve at once: both store the same addresses.
    openThread.store(Lookup<TOpenThread>("kernel32.dll", "OpenThread"));
    ntOpenThread.store(Lookup<TNtOpenThread>("ntdll.dll", "NtOpenThread"));
    resolved.store(true, std::memory_order_release);
}

bool ThreadOpenRouteAvailable(TThreadOpenRoute route) {
    ResolveThreadOpeners();
    return route == TThreadOpenRoute::Kernel32 ? openThread.load() != nullptr
                                               : ntOpenThread.load() != nullptr;
}

HANDLE OpenThreadVia(TThreadOpenRoute route, DWORD access, DWORD threadId) {
    ResolveThreadOpeners();
    if (route == TThreadOpenRoute::Kernel32) {
        const TOpenThread open = openThread.load();
        return open ? open(access, FALSE, threadId) : nullptr;
    }
    const TNtOpenThread open = ntOpenThread.load();
    if (!open) return nullptr;
    // The native call needs an attributes block with its length and no object name; the thread id
    // goes in the client id's thread field, with the process left null. A status of zero or above
    // is success.
    TObjectAttributes attributes{sizeof attributes, nullptr, nullptr, 0, nullptr, nullptr};
    TClientId client{nullptr, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(threadId))};
    HANDLE thread = nullptr;
    return open(&thread, access, &attributes, &client) >= 0 ? thread : nullptr;
}

HANDLE OpenThreadById(DWORD access, DWORD threadId) {
    ResolveThreadOpeners();
    // NtOpenThread is used only when OpenThread does not exist, not when OpenThread refuses the
    // access.
    if (openThread.load()) return OpenThreadVia(TThreadOpenRoute::Kernel32, access, threadId);
    return OpenThreadVia(TThreadOpenRoute::Ntdll, access, threadId);
}

} // namespace qv
