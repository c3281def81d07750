// The crash reporter's glyphs ("BVISEND", "BVIBIG", "BVIPLWAIT", ...): bitmap resources made of
// a 40-byte bitmap information header and N x N 32-bit pixels (blue, green, red, alpha bytes),
// N = 16 for button glyphs and 32 for the big ones. Every window of the crash reporter draws
// them through BlendGlyph over its background colour (win/GlyphDraw.h does the drawing).
//
// The pixels are straight (not premultiplied) colours with coverage in alpha. The blend weighs
// the glyph with l = alpha + 1 and the background with 256 - l, so alpha 255 shows the glyph's
// colour exactly and alpha 0 shows 255/256 of the background plus 1/256 of the glyph colour:
// transparent pixels are stored white, which makes them vanish exactly
// (floor((b * 255 + 255) / 256) = b for every b in 0-255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

inline constexpr size_t kGlyphHeaderSize = 40;
inline constexpr int kSmallGlyph = 16;
inline constexpr int kBigGlyph = 32;

// The size a glyph resource of n x n pixels must have.
constexpr size_t GlyphResourceSize(int n) {
    return kGlyphHeaderSize + 4 * static_cast<size_t>(n) * static_cast<size_t>(n);
}

// A glyph inside resource bytes (not copied). Rows are stored bottom row first, as in every
// bitmap whose header has a positive height; a negative height in the header means top row
// first.
struct TGlyphView {
    int size = 0;
    const uint8_t* pixels = nullptr;
    bool topDown = false;
    // The pixel at column x of row y (row 0 at the top) as 0xAARRGGBB.
    uint32_t At(int x, int y) const;
};

// The glyph of an n x n resource; none when the byte count is not exactly GlyphResourceSize(n)
// (a glyph of another size is ignored) or n is not 16 or 32.
std::optional<TGlyphView> ParseGlyph(const void* data, size_t bytes, int n);

// One glyph pixel (0xAARRGGBB) over a background (0x00RRGGBB): each channel is
// (background * (256 - l) + glyph * l) / 256 with l = alpha + 1, computed on the packed red and
// blue pair and on green separately. The result is 0x00RRGGBB.
uint32_t BlendGlyphPixel(uint32_t background, uint32_t pixel);

// The whole glyph blended over the background into out (size * size pixels 0x00RRGGBB, top
// row first), ready for a top-down 32-bit DIB.
void BlendGlyph(const TGlyphView& glyph, uint32_t background, uint32_t* out);

} // namespace qv
