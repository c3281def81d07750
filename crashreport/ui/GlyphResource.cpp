/*
 * Reads glyph bitmaps in place from resource bytes and blends them over a background colour into
 * packed 0x00RRGGBB pixels. ParseGlyph checks only the byte count and the sign of the header's
 * height; At maps a top-first row index onto the stored row order; BlendGlyph walks the rows top
 * to bottom through At and BlendGlyphPixel.
 */
#include "crashreport/ui/GlyphResource.h"

namespace qv {
namespace {

// Little-endian, whatever the host's byte order.
int32_t ReadInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

uint32_t TGlyphView::At(int x, int y) const {
    // For bottom-up storage of size 16, row 0 at the top is stored row 15.
    const int row = topDown ? y : size - 1 - y;
    const uint8_t* p = pixels + 4 * (static_cast<size_t>(row) * static_cast<size_t>(size) +
                                     static_cast<size_t>(x));
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::optional<TGlyphView> ParseGlyph(const void* data, size_t bytes, int n) {
    if (!data || (n != kSmallGlyph && n != kBigGlyph) || bytes != GlyphResourceSize(n))
        return std::nullopt;
    const auto* base = static_cast<const uint8_t*>(data);
    TGlyphView view;
    view.size = n;
    view.pixels = base + kGlyphHeaderSize;
    // The header's height sits at offset 8; only its sign is used, because the size comes from n.
    view.topDown = ReadInt32(base + 8) < 0; // biHeight
    return view;
}

uint32_t BlendGlyphPixel(uint32_t background, uint32_t pixel) {
    // l runs from 1 to 256, so 256 - l stays within 0 to 255; alpha 255 gives l = 256 and a
    // background weight of 0.
    const uint32_t l = (pixel >> 24) + 1;
    // Each product is at most 255 * 256 < 2^16, so red and blue cannot carry into each other.
    const uint32_t redBlue =
        (((background & 0xFF00FFu) * (256 - l) + (pixel & 0xFF00FFu) * l) >> 8) & 0xFF00FFu;
    const uint32_t green =
        (((background & 0x00FF00u) * (256 - l) + (pixel & 0x00FF00u) * l) >> 8) & 0x00FF00u;
    return redBlue | green;
}

void BlendGlyph(const TGlyphView& glyph, uint32_t background, uint32_t* out) {
    for (int y = 0; y < glyph.size; ++y)
        for (int x = 0; x < glyph.size; ++x)
            *out++ = BlendGlyphPixel(background, glyph.At(x, y));
}

} // namespace qv
