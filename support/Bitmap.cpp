/*
 * Checks bitmap sizes and allocates the zero-filled storage of a PixelBuffer, width * height * 4
 * bytes.
 */
#include "support/Bitmap.h"

#include <new>

namespace qv {

bool IsBitmapSize(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
           width * height <= kMaxPixels;
}

bool PixelBuffer::Create(int width, int height) {
    bytes_.clear();
    // Cleared first, so every false return leaves an empty buffer of size 0 by 0.
    width_ = height_ = 0;
    if (!IsBitmapSize(width, height)) return false;
    try {
        bytes_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

} // namespace qv
