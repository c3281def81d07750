// A DLL that carries the crash reporter's thread list (its own copy of the code) but no packed
// debug information: the program and the DLL must share one list, and threads the DLL starts are
// not paused.
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <windows.h>

#include <cstring>

namespace {

struct TSpinner {
    void (*pausePoint)();
    volatile LONG* counter;
    volatile LONG* stop;
};

DWORD WINAPI Spin(void* raw) {
    const TSpinner spinner = *static_cast<TSpinner*>(raw);
    delete static_cast<TSpinner*>(raw);
    while (!*spinner.stop) {
        spinner.pausePoint();
        InterlockedIncrement(spinner.counter);
        Sleep(1);
    }
    return 0;
}

} // namespace

extern "C" {

__declspec(dllexport) BOOL DllOpenThreadList() {
    return qv::OpenThreadInfoBuffer();
}

__declspec(dllexport) void DllCloseThreadList() {
    qv::CloseThreadInfoBuffer();
}

__declspec(dllexport) LONG DllReferenceCount() {
    const qv::TThreadInfoBlock* block = qv::ThreadInfoBlockView();
    return block ? static_cast<LONG>(block->referenceCount) : -1;
}

__declspec(dllexport) BOOL DllSetThreadName(DWORD threadId, const char* name) {
    return qv::SetThreadName(threadId, name);
}

// The name as the DLL's copy of the code reads it; false when the thread has no entry.
__declspec(dllexport) BOOL DllThreadName(DWORD threadId, char* buffer, size_t size) {
    qv::TThreadInfo info;
    if (!qv::ReadThreadInfo(threadId, info) || info.name.size() >= size) return FALSE;
    std::memcpy(buffer, info.name.c_str(), info.name.size() + 1);
    return TRUE;
}

// A thread started by the DLL's code that passes pausePoint and counts until stop is set.
__declspec(dllexport) HANDLE
    DllStartSpinner(void (*pausePoint)(), volatile LONG* counter, volatile LONG* stop) {
    auto* spinner = new TSpinner{pausePoint, counter, stop};
    HANDLE thread = CreateThread(nullptr, 0, &Spin, spinner, 0, nullptr);
    if (!thread) delete spinner;
    return thread;
}

} // extern "C"
