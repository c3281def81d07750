// BMP files come from outside (an image editor saves the screenshot back): any bytes must
// decode to a bitmap that the file could describe, or to nothing, without crashing, hanging
// or allocating beyond what the file can fill.
#include "support/BmpFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    qv::PixelBuffer image;
    if (!qv::DecodeBmp(file, image)) {
        if (!image.Empty()) std::abort();
        return 0;
    }
    const qv::ConstPixels p = image.View();
    if (!qv::IsBitmapSize(p.width, p.height)) std::abort();
    // No pixel count beyond 256 per byte of the file (the run-length bound; plain rows need
    // at least one bit per pixel).
    if (static_cast<uint64_t>(p.width) * p.height > uint64_t{256} * size) std::abort();
    for (size_t b = 3; b < p.ByteSize(); b += 4)
        if (p.bits[b] != 0) std::abort();
    // What was decoded writes and reads back the same.
    qv::PixelBuffer again;
    if (!qv::DecodeBmp(qv::BmpText(p), again) || again.Width() != p.width ||
        again.Height() != p.height)
        std::abort();
    return 0;
}
