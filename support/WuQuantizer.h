// Xiaolin Wu's colour quantizer ("Efficient Statistical Computations for Optimal Color
// Quantization", Graphics Gems II, 1991): the colour cube is cut into boxes that minimise the
// sum of squared errors, using a 33 x 33 x 33 cumulative moment histogram with 5 bits per
// channel.
#pragma once

#include "support/Bitmap.h"

#include <cstdint>
#include <vector>

namespace qv {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// An optimal palette of at most maxColours (1..256) colours for the pixels: the mean colour
// of each box. Fewer colours come back when the pixels have fewer distinct 5-bit cells; none
// for an empty bitmap.
std::vector<Rgb> WuPalette(ConstPixels pixels, int maxColours = 256);

} // namespace qv
