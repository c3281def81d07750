#include "crashreport/pipeline/win/ThrowSite.h"

#include "crashreport/pipeline/win/PipelineThreadRecord.h"
#include "crashreport/pipeline/win/TlsSlot.h"

namespace {

qv::TLazyTlsSlot throwSite;

} // namespace

extern "C" {

[[noreturn]] void __real___cxa_throw(void* object, void* type, void* destructor);

[[noreturn]] void __wrap___cxa_throw(void* object, void* type, void* destructor) {
    throwSite.SetValue(__builtin_return_address(0));
    // The raise hook: the thrower's frame pointer (saved by this routine's frame) and stack
    // pointer (just above the return address), so a report shows the stack at the throw.
    auto* frame = static_cast<uint32_t*>(__builtin_frame_address(0));
    qv::NoteRaise(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), frame[0],
                  reinterpret_cast<uintptr_t>(frame + 2));
    __real___cxa_throw(object, type, destructor);
}

} // extern "C"

namespace qv {

uint32_t LastThrowAddress() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(throwSite.Value()));
}

} // namespace qv
