// Adding the same term many times, as a loop of rounded additions would, in bounded time.
#pragma once

#include "analysis/ExtendedMath.h"

#include <cstdint>

// One rounded addition: the sum in extended precision, stored as a double.
inline double AddOnce(double sum, ExtendedMath::Ext term) {
    return ExtendedMath::StoreDouble(ExtendedMath::Ext(sum) + term);
}

// The value of `sum` after `count` repetitions of sum = AddOnce(sum, term), bit for bit, for
// finite sum and term of the same sign. Within one binade of the sum every addition adds the
// same multiple of the unit in the last place (after at most one step that settles the
// round-to-even parity), so whole runs of additions are done by one multiplication; the cost
// grows with the number of binades crossed (about log2 of count), not with count. Raises the
// overflow flag exactly when the loop would. Terms of mixed signs fall back to the loop.
double AddRepeated(double sum, ExtendedMath::Ext term, int64_t count);
