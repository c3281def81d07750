/*
 * Maps an address to its module with GetModuleHandleExA's from-address lookup, leaving the
 * module's reference count unchanged.
 */
#include "crashreport/diagnostics/image/win/ModuleOf.h"

namespace qv {

HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<const char*>(address), &module))
        return nullptr;
    return module;
}

} // namespace qv
