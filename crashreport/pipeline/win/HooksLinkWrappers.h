// The run-time routines wrapped at link time (-Wl,--wrap, cmake/Quorvane.cmake) besides
// __cxa_throw (ThrowSite.h): __cxa_end_catch, the end of every catch block, and
// __cxa_pure_virtual, the target of a pure virtual call. The wrappers are linked into every
// program and call the crash reporter only while it has set its hooks (HooksRuntime.h), so a
// program without the reporter carries nothing else of it.
#pragma once

namespace qv {

using TLinkWrapperHook = void (*)();
// endOfCatch runs before the real __cxa_end_catch; pureVirtual before the real
// __cxa_pure_virtual (which ends the program). Null removes a hook.
void SetLinkWrapperHooks(TLinkWrapperHook endOfCatch, TLinkWrapperHook pureVirtual);

} // namespace qv
