#include "crashreport/diagnostics/image/win/SystemTools.h"

#include <windows.h>

#include <cstring>

namespace qv {

namespace {

constexpr size_t kThunkSize = 17;

// One private heap whose blocks may be executed, so that a thunk costs 17 bytes and not a
// page of its own (DEP forbids running code from the ordinary heap).
HANDLE ThunkHeap() {
    static const HANDLE heap = HeapCreate(HEAP_CREATE_ENABLE_EXECUTE, 0, 0);
    return heap;
}

} // namespace

uint32_t TicksSince(uint32_t start) {
    return TicksBetween(start, GetTickCount());
}

void* MakeMethodThunk(void* object, const void* method) {
    HANDLE heap = ThunkHeap();
    if (!heap) return nullptr;
    uint8_t* thunk = static_cast<uint8_t*>(HeapAlloc(heap, 0, kThunkSize));
    if (!thunk) return nullptr;
    const uint32_t objectValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    const uint32_t methodValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(method));
    const uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thunk + 13));
    thunk[0] = 0x58; // pop eax: the caller's return address
    thunk[1] = 0x68; // push object
    std::memcpy(thunk + 2, &objectValue, 4);
    thunk[6] = 0x50; // push eax: the return address again, above the object
    thunk[7] = 0xFF; // jmp dword ptr [slot]
    thunk[8] = 0x25;
    std::memcpy(thunk + 9, &slot, 4);
    std::memcpy(thunk + 13, &methodValue, 4);
    FlushInstructionCache(GetCurrentProcess(), thunk, kThunkSize);
    return thunk;
}

void FreeMethodThunk(void* thunk) {
    if (thunk && ThunkHeap()) HeapFree(ThunkHeap(), 0, thunk);
}

} // namespace qv
