#include "crashreport/pipeline/win/ThrowSite.h"

#include "crashreport/pipeline/win/TlsSlot.h"

namespace {

qv::TLazyTlsSlot throwSite;

} // namespace

extern "C" {

[[noreturn]] void __real___cxa_throw(void* object, void* type, void* destructor);

[[noreturn]] void __wrap___cxa_throw(void* object, void* type, void* destructor) {
    throwSite.SetValue(__builtin_return_address(0));
    __real___cxa_throw(object, type, destructor);
}

} // extern "C"

namespace qv {

uint32_t LastThrowAddress() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(throwSite.Value()));
}

} // namespace qv
