// The run-time routines wrapped at link time (-Wl,--wrap, cmake/Quorvane.cmake) besides
// __cxa_throw (ThrowSite.h): __cxa_end_catch, the end of every catch block; and the run-time's
// error routines a program calls, __cxa_pure_virtual (the target of a pure virtual call), abort
// and std::terminate. The wrappers are linked into every program and call the crash reporter
// only while it has set its hooks (HooksRuntime.h), so a program without the reporter carries
// nothing else of it.
#pragma once

#include <cstdint>

namespace qv {

// The program's registers at its call into a run-time error routine, taken by the wrapper's
// first instructions: a call changes nothing but the stack pointer and eip, so these are the
// caller's registers at the call, the stack pointer as it was before the call pushed its return
// address. A report of the error starts there, at the program's call, instead of inside the
// run-time and the reporter's hook.
struct TCallSite {
    uint32_t edi, esi, ebp, espInside, ebx, edx, ecx, eax; // as pushal stores them
    uint32_t eflags;
    uint32_t returnAddress;
    uint32_t StackPointer() const { return espInside + 8; } // above flags and return address
};
static_assert(sizeof(TCallSite) == 40);

enum class TRuntimeCall : uint8_t { PureVirtual, Abort, Terminate };

using TLinkWrapperHook = void (*)();
using TRuntimeCallHook = void (*)(TRuntimeCall call, const TCallSite& site);
// endOfCatch runs before the real __cxa_end_catch; runtimeCall before the real
// __cxa_pure_virtual, abort and std::terminate (none of which returns). Null removes a hook.
void SetLinkWrapperHooks(TLinkWrapperHook endOfCatch, TRuntimeCallHook runtimeCall);

} // namespace qv
