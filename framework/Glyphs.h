// Button glyphs of the window layer: the close, help and OK pictures drawn beside the caption of
// a glyph button. They are kept as 16 x 16 pixel art in code, so every program that uses the
// layer has them without resources.
#pragma once

#include <array>
#include <cstdint>

namespace fw {

enum class TGlyphKind { Close, Help, Ok };

constexpr int GlyphSize = 16;

// One pixel: 0xAARRGGBB; alpha is 0 (transparent, the button face shows) or 255.
using TGlyphPixels = std::array<std::uint32_t, GlyphSize * GlyphSize>;

// The glyph of a kind, rows top to bottom, pixels left to right.
const TGlyphPixels& GlyphPixels(TGlyphKind kind);

// The same glyph as a disabled button shows it: every opaque pixel in one grey.
TGlyphPixels DisabledGlyph(const TGlyphPixels& glyph, std::uint32_t grey);

} // namespace fw
