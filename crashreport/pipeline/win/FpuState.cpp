#include "crashreport/pipeline/win/FpuState.h"

#include <cpuid.h>

#include <cstring>

namespace qv {

namespace {

// CPUID leaf 1, EDX bit 25: SSE (and with it MXCSR, ldmxcsr and stmxcsr).
bool DetectSse() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE) != 0;
}

// Decided at start-up, before any handler can run.
const bool hasSse = DetectSse();

// The FXSAVE image (Intel SDM Vol. 1, table 10-2): control, status and abridged tag words, and
// MXCSR.
constexpr size_t kFxControl = 0;
constexpr size_t kFxStatus = 2;
constexpr size_t kFxTag = 4;
constexpr size_t kFxMxcsr = 24;

template <typename T> void Store(BYTE* image, size_t offset, T value) {
    std::memcpy(image + offset, &value, sizeof value);
}

} // namespace

TFpuControl EnterDefaultFpuState() {
    TFpuControl found;
    // fnstcw and fninit do not wait: a pending exception is dropped, not raised.
    asm volatile("fnstcw %0\n\tfninit" : "=m"(found.x87Control) : : "memory");
    if (hasSse) {
        const uint32_t mxcsr = kDefaultMxcsr;
        asm volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(found.mxcsr) : "m"(mxcsr) : "memory");
    }
    return found;
}

void RestoreFpuControl(const TFpuControl& control) {
    asm volatile("fnclex\n\tfldcw %0" : : "m"(control.x87Control) : "memory");
    if (hasSse) asm volatile("ldmxcsr %0" : : "m"(control.mxcsr) : "memory");
}

void ResetContextFpu(CONTEXT& context) {
    // fninit's state: default control word, status clear (no flags, no pending exception, top
    // 0), every register empty (tag 11 each in the full tag word, 0 each in the abridged one).
    context.FloatSave.ControlWord = kDefaultX87Control;
    context.FloatSave.StatusWord = 0;
    context.FloatSave.TagWord = 0xFFFF;
    BYTE* image = context.ExtendedRegisters;
    Store<uint16_t>(image, kFxControl, kDefaultX87Control);
    Store<uint16_t>(image, kFxStatus, 0);
    Store<uint8_t>(image, kFxTag, 0);
    Store<uint32_t>(image, kFxMxcsr, kDefaultMxcsr);
}

TFpuSnapshot ReadFpuState() {
    TFpuSnapshot state;
    asm volatile("fnstcw %0\n\tfnstsw %1" : "=m"(state.x87Control), "=m"(state.x87Status));
    if (hasSse) asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

} // namespace qv
