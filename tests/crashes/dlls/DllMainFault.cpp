// A DLL whose DllMain writes through a null pointer while the loader lock is held (case
// DllMainFault loads it). No settings of its own: the program's apply.
#include <windows.h>

int* volatile nowhere = nullptr;

extern "C" __attribute__((noinline)) void AttachFault() {
    *nowhere = 1; // @fault
    asm volatile("" ::: "memory");
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) AttachFault();
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail jump
    return TRUE;
}
