#include "crashreport/pipeline/win/HooksLinkWrappers.h"

#include <atomic>

namespace {

std::atomic<qv::TLinkWrapperHook> endOfCatchHook{nullptr};
std::atomic<qv::TLinkWrapperHook> pureVirtualHook{nullptr};

} // namespace

namespace qv {

void SetLinkWrapperHooks(TLinkWrapperHook endOfCatch, TLinkWrapperHook pureVirtual) {
    endOfCatchHook.store(endOfCatch);
    pureVirtualHook.store(pureVirtual);
}

} // namespace qv

extern "C" {

void __real___cxa_end_catch();

void __wrap___cxa_end_catch() {
    if (qv::TLinkWrapperHook hook = endOfCatchHook.load()) hook();
    __real___cxa_end_catch();
}

[[noreturn]] void __real___cxa_pure_virtual();

[[noreturn]] void __wrap___cxa_pure_virtual() {
    if (qv::TLinkWrapperHook hook = pureVirtualHook.load()) hook();
    __real___cxa_pure_virtual();
}

} // extern "C"
