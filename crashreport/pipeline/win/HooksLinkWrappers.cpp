#include "crashreport/pipeline/win/HooksLinkWrappers.h"

#include <atomic>

namespace {

std::atomic<qv::TLinkWrapperHook> endOfCatchHook{nullptr};
std::atomic<qv::TRuntimeCallHook> runtimeCallHook{nullptr};

} // namespace

namespace qv {

void SetLinkWrapperHooks(TLinkWrapperHook endOfCatch, TRuntimeCallHook runtimeCall) {
    endOfCatchHook.store(endOfCatch);
    runtimeCallHook.store(runtimeCall);
}

} // namespace qv

extern "C" {

void __real___cxa_end_catch();

void __wrap___cxa_end_catch() {
    if (qv::TLinkWrapperHook hook = endOfCatchHook.load()) hook();
    __real___cxa_end_catch();
}

// Called by the wrappers below with the registers they took on entry (cdecl).
void QvRuntimeCallEntered(uint32_t call, const qv::TCallSite* site) {
    if (qv::TRuntimeCallHook hook = runtimeCallHook.load())
        hook(static_cast<qv::TRuntimeCall>(call), *site);
}

} // extern "C"

// The wrappers of the error routines, written out so that their first instructions take the
// registers before compiled code changes any: flags and all general registers onto the stack
// (a TCallSite, with the return address above it), QvRuntimeCallEntered(call, site), then the
// registers back and on to the real routine with the stack as the caller left it. The real
// routines take no arguments and never return.
// clang-format off
#define QV_RUNTIME_CALL_WRAPPER(wrapper, real, call) \
    "    .globl " wrapper "\n"                       \
    "    .def " wrapper "; .scl 2; .type 32; .endef\n" \
    wrapper ":\n"                                    \
    "    pushfl\n"                                   \
    "    pushal\n"                                   \
    "    movl %esp, %eax\n"                          \
    "    pushl %eax\n"                               \
    "    pushl $" call "\n"                          \
    "    call _QvRuntimeCallEntered\n"               \
    "    addl $8, %esp\n"                            \
    "    popal\n"                                    \
    "    popfl\n"                                    \
    "    jmp " real "\n"

asm("    .text\n"
    QV_RUNTIME_CALL_WRAPPER("___wrap___cxa_pure_virtual", "___real___cxa_pure_virtual", "0")
    QV_RUNTIME_CALL_WRAPPER("___wrap_abort", "___real_abort", "1")
    // std::terminate() (mangled _ZSt9terminatev)
    QV_RUNTIME_CALL_WRAPPER("___wrap__ZSt9terminatev", "___real__ZSt9terminatev", "2"));
// clang-format on

static_assert(static_cast<int>(qv::TRuntimeCall::PureVirtual) == 0 &&
              static_cast<int>(qv::TRuntimeCall::Abort) == 1 &&
              static_cast<int>(qv::TRuntimeCall::Terminate) == 2);
