// A thread-local-storage slot allocated at first use: the crash reporter's per-thread notes are
// read and written on paths (a throw, a pause point) that may run before the module's
// initialisers, and they must allocate nothing. Reads keep the caller's last-error value, which
// TlsGetValue clears.
#pragma once

#include <windows.h>

#include <atomic>

namespace qv {

class TLazyTlsSlot {
public:
    constexpr TLazyTlsSlot() = default;
    // Null when the slot is unset or no slot could be had.
    void* Value() const {
        const DWORD slot = slot_.load();
        if (slot == TLS_OUT_OF_INDEXES) return nullptr;
        const DWORD error = GetLastError();
        void* value = TlsGetValue(slot);
        SetLastError(error);
        return value;
    }
    void SetValue(void* value) {
        const DWORD slot = Slot();
        if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, value);
    }

private:
    DWORD Slot() {
        DWORD slot = slot_.load();
        if (slot != TLS_OUT_OF_INDEXES) return slot;
        const DWORD fresh = TlsAlloc();
        if (!slot_.compare_exchange_strong(slot, fresh) && fresh != TLS_OUT_OF_INDEXES)
            TlsFree(fresh);
        return slot_.load();
    }
    std::atomic<DWORD> slot_{TLS_OUT_OF_INDEXES};
};

} // namespace qv
