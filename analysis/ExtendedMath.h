// Extended-precision arithmetic shared by the probability functions and the analysis.
//
// The statistics are defined as double quantities computed with x87 extended (64-bit
// mantissa) intermediates. To get the same bits on x86-64 Linux (where plain double arithmetic
// uses SSE) and on i686 Windows (where it uses the x87 with excess precision that the compiler
// may or may not round away), every expression is written in long double and every named
// quantity is rounded to a double by StoreDouble. exp, ln, sqrt and rounding use the x87
// instructions themselves (Intel SDM vol. 1, 8.3), not the C libraries, whose last bits differ.
//
// Traps: the analysis runs with all x87 exceptions masked and reads the sticky status flags
// (invalid operation, zero divide, overflow) after each step.
#pragma once

#include <cstdint>

namespace ExtendedMath {

using Ext = long double;

// Rounds x to a double by a store to memory (fstp m64), as an assignment to a double variable
// does. A value beyond the double range becomes infinity and raises the overflow flag.
// On x86-64 doubles live in SSE registers, so the conversion always passes through memory; on
// i686 the compiler may keep excess precision in x87 registers, which the volatile prevents.
// The empty volatile asm (x86-64) and the volatile store (i686) also keep the computation in
// program order before the next status-flag check (PendingTraps), and keep it at all: the
// compiler may neither drop nor sink a step whose flags are about to be read.
inline double StoreDouble(Ext x) {
#if defined(__x86_64__)
    double stored = static_cast<double>(x);
    __asm__ volatile("" : "+x"(stored));
    return stored;
#else
    volatile double stored = static_cast<double>(x);
    return stored;
#endif
}

#if defined(__i386__) || defined(__x86_64__)

// e^x: 2^(x log2 e) split into integer and fractional parts (f2xm1 needs |f| <= 1).
inline Ext Exp(Ext x) {
    Ext r;
    __asm__("fldl2e\n\t"
            "fmulp\n\t"
            "fld %%st(0)\n\t"
            "frndint\n\t"
            "fxch %%st(1)\n\t"
            "fsub %%st(1), %%st\n\t"
            "f2xm1\n\t"
            "fld1\n\t"
            "faddp\n\t"
            "fscale\n\t"
            "fstp %%st(1)"
            : "=t"(r)
            : "0"(x)
            : "st(1)", "st(2)");
    return r;
}

// ln x = ln 2 * log2 x. x = 0 raises zero divide, x < 0 invalid operation.
inline Ext Ln(Ext x) {
    Ext r;
    __asm__("fldln2\n\t"
            "fxch %%st(1)\n\t"
            "fyl2x"
            : "=t"(r)
            : "0"(x)
            : "st(1)");
    return r;
}

// Correctly rounded square root; x < 0 raises invalid operation.
inline Ext Sqrt(Ext x) {
    Ext r;
    __asm__("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

// Nearest integer, ties to even (the rounding mode that ExtendedPrecisionScope sets).
inline Ext RoundToEven(Ext x) {
    Ext r;
    __asm__("frndint" : "=t"(r) : "0"(x));
    return r;
}

#else
Ext Exp(Ext x);
Ext Ln(Ext x);
Ext Sqrt(Ext x);
Ext RoundToEven(Ext x);
#endif

// Sticky x87 status flags that end a command (bit values of the status word).
enum TrapFlag : unsigned { kInvalidOp = 0x01, kZeroDivide = 0x04, kOverflow = 0x08 };

#if defined(__i386__) || defined(__x86_64__)
// The trap flags raised since the last ClearTraps. The memory clobber orders the read after
// the stores of the steps before it.
inline unsigned PendingTraps() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw) : : "memory");
    return sw & (kInvalidOp | kZeroDivide | kOverflow);
}
// Clears every exception flag of the x87 status word.
inline void ClearTraps() {
    __asm__ volatile("fnclex" : : : "memory");
}
#else
unsigned PendingTraps();
void ClearTraps();
#endif

// For its lifetime: x87 precision control 64 bits, rounding to nearest, all exceptions masked.
// Restores the caller's control word (after clearing the flags, so that no unmasked exception
// is left pending). Costs one fnstcw when the control word is already right.
class ExtendedPrecisionScope {
public:
    ExtendedPrecisionScope();
    ~ExtendedPrecisionScope();
    ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
    ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;

private:
    uint16_t saved_ = 0;
    bool changed_ = false;
};

} // namespace ExtendedMath
