/*
 * Switches the x87 unit into the analysis mode for one scope and back again, and on other targets
 * supplies the math and trap functions through the C library and <cfenv>. On x86 the constructor
 * saves the control word and loads a new one only when it differs, and the destructor restores the
 * saved word under the same condition.
 */
#include "analysis/ExtendedMath.h"

#if !defined(__i386__) && !defined(__x86_64__)
#include <cfenv>
#include <cmath>
#endif

namespace ExtendedMath {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// Control word: exception masks in bits 0-5, precision control in bits 8-9 (11 = 64-bit
// mantissa), rounding control in bits 10-11 (00 = nearest, ties to even).
constexpr uint16_t kAllMasks = 0x003F;
constexpr uint16_t kPrecisionMask = 0x0300;
constexpr uint16_t kRoundingMask = 0x0C00;

uint16_t ControlWord() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void LoadControlWord(uint16_t cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
}

} // namespace

ExtendedPrecisionScope::ExtendedPrecisionScope() : saved_(ControlWord()) {
    // Example: 0x027F (53-bit precision, all masked) becomes 0x037F, while a word already at
    // 0x037F leaves changed_ false and nothing is loaded.
    const uint16_t wanted =
        static_cast<uint16_t>((saved_ & ~kRoundingMask) | kPrecisionMask | kAllMasks);
    if (wanted != saved_) {
        changed_ = true;
        ClearTraps();
        LoadControlWord(wanted);
    }
}

ExtendedPrecisionScope::~ExtendedPrecisionScope() {
    if (changed_) {
        ClearTraps();
        LoadControlWord(saved_);
    }
}

#else

Ext Exp(Ext x) {
    return std::exp(x);
}
Ext Ln(Ext x) {
    return std::log(x);
}
Ext Sqrt(Ext x) {
    return std::sqrt(x);
}
Ext RoundToEven(Ext x) {
    return std::nearbyint(x);
}

unsigned PendingTraps() {
    // Maps the <cfenv> flags to the x87 bit values, so ThrowTrap tests the same bits on every
    // target.
    unsigned flags = 0;
    if (std::fetestexcept(FE_INVALID)) flags |= kInvalidOp;
    if (std::fetestexcept(FE_DIVBYZERO)) flags |= kZeroDivide;
    if (std::fetestexcept(FE_OVERFLOW)) flags |= kOverflow;
    return flags;
}

void ClearTraps() {
    std::feclearexcept(FE_ALL_EXCEPT);
}

ExtendedPrecisionScope::ExtendedPrecisionScope() {}
ExtendedPrecisionScope::~ExtendedPrecisionScope() {}

#endif

} // namespace ExtendedMath
