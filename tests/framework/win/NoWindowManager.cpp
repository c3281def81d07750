// Plain Xvfb has no window manager. Wine then waits up to two seconds for one whenever a
// shown top-level window is hidden or destroyed; telling Wine's X11 driver that this test
// program's windows are unmanaged removes the wait. The setting (a Wine application default
// for this program only) is written before the first window exists, which is when the X11
// driver reads it. Windows ignores the key.
#include <windows.h>

namespace {

const bool unmanagedWindows = [] {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* name = path;
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') name = path + i + 1;
    char key[MAX_PATH + 64];
    wsprintfA(key, "Software\\Wine\\AppDefaults\\%s\\X11 Driver", name);
    return RegSetKeyValueA(HKEY_CURRENT_USER, key, "Managed", REG_SZ, "N", 2) == ERROR_SUCCESS;
}();

} // namespace
