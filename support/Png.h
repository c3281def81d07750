// PNG files of screenshots: an 8-bit indexed image with an optimal 256-colour palette, or a
// 4-bit image with 16 grey levels, chosen by a format number. Chunks IHDR, PLTE, IDAT (a zlib
// stream: 78 01, the raw deflate stream, Adler-32), IEND; rows top first, filter type 0.
// Every function returns the complete file bytes, or empty when the image is empty or its data
// cannot be compressed.
#pragma once

#include "support/Bitmap.h"
#include "support/WuQuantizer.h"

#include <array>
#include <string>
#include <vector>

namespace qv {

// The 16 grey levels (increments 28, 24, 21, 19, 17, 16, 15, 15, 15, 15, 14, 14, 14, 14, 14).
inline constexpr std::array<uint8_t, 16> kGreyLevels = {0,   28,  52,  73,  92,  109, 125, 140,
                                                        155, 170, 185, 199, 213, 227, 241, 255};

// grey = (red * 77 + green * 151 + blue * 28) / 256.
inline uint8_t GreyOf(const uint8_t* bgr) {
    return static_cast<uint8_t>((bgr[2] * 77 + bgr[1] * 151 + bgr[0] * 28) / 256);
}

// Index of the nearest grey level (smallest absolute difference, lowest index on ties).
int NearestGreyLevel(uint8_t grey);

// Colour PNG: Wu palette, every pixel mapped through a 32768-entry cache of 5-bit cells (the
// first pixel of a cell searches the palette for the smallest sum of absolute differences,
// lowest index on ties). The palette is written with 256 entries, bit depth 8.
std::string ColourPng(ConstPixels pixels);

// Grey PNG of the pixels as ConvertToGrey would leave them, without changing them: 16-entry
// grey palette, bit depth 4, two pixels per byte (first in the high nibble, an odd width leaves
// the last low nibble 0).
std::string GreyPng(ConstPixels pixels);

// Writes the grey value of each pixel into its blue, green and red bytes.
void ConvertToGrey(Pixels pixels);

// The PNG of a format: 1 grey; 2, 3, 4, 5 colour, replaced by grey when the colour file is
// larger than 51200, 102400, 204800 or 307200 bytes and the grey one is smaller; any other
// value colour. Grey is also made when the colour conversion gives nothing. Whenever the grey
// file is the result, the pixels are converted to grey in place.
std::string PngText(Pixels pixels, int format);

// The grey-fallback threshold of a format, 0 for formats without one.
size_t GreyThreshold(int format);

// A complete PNG file from filtered image data (rows top first, each with its filter byte)
// and a palette of 16 (bit depth 4) or 256 (bit depth 8) entries.
std::string AssemblePng(int width, int height, const std::vector<Rgb>& palette,
                        const std::string& filteredRows);

} // namespace qv
