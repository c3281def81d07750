// The loader lock taken without waiting for it (LdrLockLoaderLock with the try-only flag, ntdll):
// for work that must not wait for a thread that may hold it forever (one that faulted in
// DllMain) and that must not run while modules come and go.
//
// ntdll's two routines are looked up as this module starts: GetModuleHandle and GetProcAddress
// wait for the loader lock themselves (they do under Wine).
#pragma once

#include <windows.h>

namespace qv {

// One try, given back at destruction when it took the lock. Recursive like the lock: a thread
// that holds it already (in DllMain) takes it again.
class TLoaderLockTry {
public:
    TLoaderLockTry();
    ~TLoaderLockTry();
    TLoaderLockTry(const TLoaderLockTry&) = delete;
    TLoaderLockTry& operator=(const TLoaderLockTry&) = delete;

    // False when ntdll has no such routines (nothing was tried).
    bool Available() const { return available_; }
    // The lock is held by this object; false when another thread held it or it was not tried.
    bool Taken() const { return taken_; }

private:
    bool available_ = false;
    bool taken_ = false;
    ULONG_PTR cookie_ = 0;
};

} // namespace qv
