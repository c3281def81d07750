// A DLL with its own settings resource (OwnSettings.txt: its report goes into its own file) and
// its own packed debug information; case OwnSettingsDll calls ReadThroughNull.
#include <windows.h>

int* volatile nowhere = nullptr;

extern "C" __declspec(dllexport) __attribute__((noinline)) int ReadThroughNull() {
    return *nowhere; // @fault
}
