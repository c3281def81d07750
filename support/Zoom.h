// Scaling of bitmaps for previews: the size that fits a box with the bitmap's proportions, and
// resampling with the Mitchell-Netravali cubic filter (B = C = 1/3) in integer weights.
#pragma once

#include "support/Bitmap.h"

namespace qv {

// The size of a width x height bitmap zoomed into a boxWidth x boxHeight box: the box itself
// when the proportions agree, otherwise the box width with height boxWidth * height / width
// when the bitmap is relatively wider (height * 65536 / boxHeight < width * 65536 / boxWidth),
// else the box height with width boxHeight * width / height. The result fills one side of the
// box, may be larger than the bitmap, and is at least 1 x 1. False for an empty bitmap or box.
bool ZoomSize(int width, int height, int boxWidth, int boxHeight, int& zoomedWidth,
              int& zoomedHeight);

// Resamples source into destination (any sizes), separably: every source row horizontally at
// each destination column, then each column vertically. Contributors and weights per
// destination position follow the filter's support (2 source pixels, widened by the factor
// when shrinking); weights are stored times 65536, rounded to nearest; positions outside the
// image are reflected at its edges. Only blue, green and red are resampled (clamped to
// 0..255); the reserved byte of every destination pixel is 0. Rows are counted from the top.
// False when either view is empty or memory runs out (destination then undefined).
bool ZoomPixels(ConstPixels source, Pixels destination);

// The filter kernel k(x) for x >= 0: (7/6)x^3 - 2x^2 + 8/9 below 1, ((-7/18)x + 2)x^2 -
// (10/3)x + 16/9 below 2, 0 beyond.
double MitchellKernel(double x);

} // namespace qv
