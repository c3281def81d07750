// Typed run-time lookup of a system function: the crash reporter resolves functions that an
// older system may lack (or that it keeps out of its import table) by name at first use.
#pragma once

#include <windows.h>

namespace qv {

// GetProcAddress cast to the function type Fn; null when module is null or lacks the name.
template <typename Fn> Fn ProcAs(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace qv
