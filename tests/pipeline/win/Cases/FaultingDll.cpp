// A DLL whose DllMain faults while the loader lock is held (pipeline_case's "dllmain" case).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) *static_cast<volatile int*>(nullptr) = 1;
    return TRUE;
}
