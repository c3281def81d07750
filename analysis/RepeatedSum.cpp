#include "analysis/RepeatedSum.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using ExtendedMath::Ext;
using ExtendedMath::StoreDouble;

namespace {

// Exponent e with 2^e <= |x| < 2^(e+1), for finite non-zero x (also subnormal).
int Binade(double x) {
    int e = 0;
    std::frexp(x, &e);
    return e - 1;
}

// Distance between adjacent doubles in binade e.
Ext UnitInLastPlace(int e) {
    return std::ldexp(Ext(1), std::max(e - (DBL_MANT_DIG - 1), -1074));
}

// Non-negative sum and term.
double AddRepeatedUp(double sum, Ext term, int64_t count) {
    bool havePrevious = false;
    Ext previousStep = 0;
    while (count > 0) {
        const double next = AddOnce(sum, term);
        --count;
        if (next == sum || std::isinf(next)) return next; // nothing changes any more
        const bool sameBinade = Binade(next) == Binade(sum);
        const Ext step = Ext(next) - sum; // exact within one binade
        sum = next;
        if (!(sameBinade && havePrevious && step == previousStep)) {
            havePrevious = sameBinade;
            previousStep = step;
            continue;
        }
        // Two equal steps inside binade e: every further step adds `step` as long as the exact
        // sum stays below 2^(e+1) with a margin of two units (which also covers the rounding
        // of this estimate). Counted in units u: sum = m u, step = d u, term = c u.
        const int e = Binade(sum);
        const Ext u = UnitInLastPlace(e);
        const Ext m = Ext(sum) / u, d = step / u, c = term / u;
        const Ext limit = std::ldexp(Ext(1), e + 1) / u;
        const Ext room = limit - 2 - c - m;
        if (room < 0) continue;
        const Ext runs = std::floor(room / d) + 1;
        const int64_t jump = runs >= Ext(count) ? count : static_cast<int64_t>(runs);
        const int64_t units = static_cast<int64_t>(m) + jump * static_cast<int64_t>(d);
        sum = StoreDouble(Ext(units) * u);
        count -= jump;
        havePrevious = false;
    }
    return sum;
}

} // namespace

double AddRepeated(double sum, Ext term, int64_t count) {
    if (count <= 0) return sum;
    if (sum >= 0 && term >= 0) return AddRepeatedUp(sum, term, count);
    // Rounding to nearest is symmetric: the negative run is the mirror of the positive one.
    if (sum <= 0 && term <= 0) return -AddRepeatedUp(-sum, -term, count);
    for (; count > 0; --count)
        sum = AddOnce(sum, term);
    return sum;
}
