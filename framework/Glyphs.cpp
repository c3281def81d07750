/*
 * Turns three hand-drawn 16 x 16 character grids into ARGB pixel arrays. Each character is looked
 * up in a small palette, and any character not listed becomes 0, which is fully transparent. On
 * its first call, GlyphPixels decodes all three grids into function-local statics and from then on
 * returns references to them, so every caller shares the same arrays. DisabledGlyph builds a new
 * array from any glyph: each pixel with nonzero alpha becomes one opaque grey, and every other
 * pixel becomes 0.
 */
#include "framework/Glyphs.h"

#include <cstddef>

namespace fw {
namespace {

using TArt = std::array<const char[GlyphSize + 1], GlyphSize>;

// Pixel art: '.' is transparent; the letters name colours (lower case fill, upper case outline).
constexpr TArt CloseArt = {
    "................", "................", "..RR........RR..", ".RrrR......RrrR.",
    ".RrrrR....RrrrR.", "..RrrrR..RrrrR..", "...RrrrRRrrrR...", "....RrrrrrrR....",
    "....RrrrrrrR....", "...RrrrRRrrrR...", "..RrrrR..RrrrR..", ".RrrrR....RrrrR.",
    ".RrrR......RrrR.", "..RR........RR..", "................", "................",
};

constexpr TArt HelpArt = {
    "................", ".....BBBBBB.....", "....BbbbbbbB....", "...BbbBBBBbbB...",
    "...BbbB..BbbB...", "....BB...BbbB...", ".........BbbB...", "........BbbB....",
    ".......BbbB.....", "......BbbB......", "......BbbB......", ".......BB.......",
    "......BBBB......", "......BbbB......", "......BbbB......", ".......BB.......",
};

constexpr TArt OkArt = {
    "................", "................", "................", "............GG..",
    "...........GggG.", "..........GgggG.", ".GG......GgggG..", "GggG....GgggG...",
    "GgggG..GgggG....", ".GgggGGgggG.....", "..GgggggggG.....", "...GgggggG......",
    "....GgggG.......", ".....GGG........", "................", "................",
};

// Maps one art character to its 0xAARRGGBB value; every entry has alpha 255.
struct TPaletteEntry {
    char letter;
    std::uint32_t argb;
};

constexpr TPaletteEntry Palette[] = {
    {'r', 0xFFDC1E1E}, {'R', 0xFF800000}, // red cross
    {'b', 0xFF285ADC}, {'B', 0xFF000080}, // blue question mark
    {'g', 0xFF00AA00}, {'G', 0xFF005A00}, // green tick
};

// Unknown letters come out transparent, so a typo shows as a hole rather than garbage.
std::uint32_t ColourOf(char letter) {
    // A linear search in which the first match wins; '.' has no entry and relies on the 0
    // fallback.
    for (const TPaletteEntry& entry : Palette)
        if (entry.letter == letter) return entry.argb;
    return 0;
}

// Row-major layout: index = y * 16 + x. For example, CloseArt row 2, column 2 holds 'R', which
// lands at index 34.
TGlyphPixels Decode(const TArt& art) {
    TGlyphPixels pixels{};
    for (int y = 0; y < GlyphSize; ++y)
        for (int x = 0; x < GlyphSize; ++x)
            pixels[static_cast<std::size_t>(y * GlyphSize + x)] = ColourOf(art[y][x]);
    return pixels;
}

} // namespace

const TGlyphPixels& GlyphPixels(TGlyphKind kind) {
    static const TGlyphPixels close = Decode(CloseArt);
    static const TGlyphPixels help = Decode(HelpArt);
    static const TGlyphPixels ok = Decode(OkArt);
    // Ok, and any value outside the three cases, falls through to the OK glyph.
    switch (kind) {
    case TGlyphKind::Close:
        return close;
    case TGlyphKind::Help:
        return help;
    case TGlyphKind::Ok:
        break;
    }
    return ok;
}

TGlyphPixels DisabledGlyph(const TGlyphPixels& glyph, std::uint32_t grey) {
    TGlyphPixels result{};
    for (std::size_t i = 0; i < glyph.size(); ++i)
        result[i] = (glyph[i] >> 24) != 0 ? (0xFF000000u | (grey & 0xFFFFFFu)) : 0;
    return result;
}

} // namespace fw
