// The x87 helpers: elementary functions, rounding to double, trap flags and the precision scope.
#include "analysis/ExtendedMath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace ExtendedMath;

namespace {

TEST(ExtendedMath, ElementaryFunctionsAgreeWithTheCLibrary) {
    for (Ext x = -40; x <= 40; x += 0.37L) {
        SCOPED_TRACE(static_cast<double>(x));
        // x log2 e is rounded to 64 bits before the power of two is taken: the classic x87
        // sequence loses about |x| units of the last place.
        EXPECT_NEAR(static_cast<double>(Exp(x) / std::exp(x) - 1), 0,
                    (4 + 2 * std::fabs(static_cast<double>(x))) * LDBL_EPSILON);
    }
    for (Ext x = 1e-6L; x < 1e6L; x *= 3.3L) {
        SCOPED_TRACE(static_cast<double>(x));
        EXPECT_NEAR(static_cast<double>(Ln(x) - std::log(x)), 0,
                    4 * LDBL_EPSILON * std::max<double>(1, std::fabs(std::log(x))));
        EXPECT_EQ(Sqrt(x * x), x);
    }
    EXPECT_EQ(Exp(0), 1);
    EXPECT_EQ(Ln(1), 0);
}

TEST(ExtendedMath, RoundToEvenBreaksTiesToEven) {
    const Ext values[] = {0.5L, 1.5L, 2.5L, 3.5L, -2.5L, 2.4999L, 1e20L + 0.5L};
    const Ext rounded[] = {0, 2, 2, 4, -2, 2, 1e20L};
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RoundToEven(values[i]), rounded[i]);
    }
}

TEST(ExtendedMath, StoreDoubleRoundsExtendedValues) {
    ExtendedPrecisionScope scope;
    const Ext third = Ext(1) / 3;
    EXPECT_NE(Ext(StoreDouble(third)), third);
    EXPECT_EQ(StoreDouble(third), 1.0 / 3);
}

struct TrapCase {
    const char* name;
    Ext (*operation)(Ext);
    unsigned flags;
};

// The operands pass through a volatile so that the compiler cannot fold the operations (and
// their flags) away.
Ext Opaque(Ext x) {
    volatile Ext value = x;
    return value;
}
Ext DivideOneBy(Ext x) {
    return StoreDouble(1 / Opaque(x));
}
Ext SquareRoot(Ext x) {
    return StoreDouble(Sqrt(Opaque(x)));
}
Ext Square(Ext x) {
    return StoreDouble(Opaque(x) * Opaque(x));
}
Ext Logarithm(Ext x) {
    return StoreDouble(Ln(Opaque(x)));
}
Ext ZeroOver(Ext x) {
    return StoreDouble(Opaque(x) / Opaque(x));
}

const TrapCase kTraps[] = {
    {"division by zero", DivideOneBy, kZeroDivide},
    {"ln 0", Logarithm, kZeroDivide},
    {"0 / 0", ZeroOver, kInvalidOp},
};

TEST(ExtendedMath, TrapFlagsAreRaisedAndCleared) {
    ExtendedPrecisionScope scope;
    for (size_t i = 0; i < std::size(kTraps); ++i) {
        SCOPED_TRACE(kTraps[i].name);
        ClearTraps();
        kTraps[i].operation(0);
        EXPECT_EQ(PendingTraps(), kTraps[i].flags);
    }
    ClearTraps();
    SquareRoot(-1);
    EXPECT_EQ(PendingTraps(), unsigned(kInvalidOp));
    ClearTraps();
    Square(1e200L); // fine in extended, too large when stored as a double
    EXPECT_EQ(PendingTraps(), unsigned(kOverflow));
    ClearTraps();
    Square(1e100L);
    DivideOneBy(3);
    EXPECT_EQ(PendingTraps(), 0u);
}

#if defined(__i386__) || defined(__x86_64__)
uint16_t ControlWord() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void SetControlWord(uint16_t cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

// The analysis gets 64-bit precision even on a thread that runs with 53 bits (the Windows
// default for new threads), and the caller's setting comes back afterwards.
TEST(ExtendedMath, PrecisionScopeSetsAndRestoresTheControlWord) {
    const uint16_t original = ControlWord();
    const uint16_t doublePrecision = static_cast<uint16_t>((original & ~0x0300) | 0x0200);
    SetControlWord(doublePrecision);
    {
        ExtendedPrecisionScope scope;
        EXPECT_EQ(ControlWord() & 0x0F3F, 0x033F);
        const volatile Ext one = 1;
        EXPECT_NE(one + LDBL_EPSILON, one); // a 64-bit mantissa
    }
    EXPECT_EQ(ControlWord(), doublePrecision);
    SetControlWord(original);
}
#endif

} // namespace
