// For Win32 tests: keeps this thread's windows alive for a while by dispatching their messages,
// as a real message loop would, so that painting, posted updates and timers take place.
#pragma once

#include <windows.h>

namespace qv::test {

inline void PumpMessages(DWORD milliseconds, DWORD sleepMilliseconds = 5) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(sleepMilliseconds);
    } while (GetTickCount() - start < milliseconds);
}

} // namespace qv::test
