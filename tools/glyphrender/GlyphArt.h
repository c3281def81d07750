// The readable description of the crash reporter's glyphs and its rendering into anti-aliased
// 32-bit pixels. A description file holds blocks
//
//   glyph NAME SIZE [from OTHER]     # OTHER's shapes scaled to SIZE
//     SHAPE NUMBERS... PAINT
//   end
//
// Coordinates are in pixels of the glyph (0,0 is the top-left corner of the top-left pixel, so
// a 1 px line through pixel column 3 runs at x = 3.5). Shapes, painted in order:
//   rect x0 y0 x1 y1 [radius]        rectangle, rounded when a radius is given
//   ellipse cx cy rx ry
//   poly x y x y x y ...             polygon, non-zero winding
//   line x0 y0 x1 y1 width           stroke with round ends
//   arc cx cy radius width from to   ring segment, angles in degrees clockwise from 3 o'clock
// PAINT is #RRGGBB, #RRGGBBAA, a vertical gradient #TOP/#BOTTOM over the shape's height, or
// `clear` (cuts the shape out of what is below). "# " starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphart {

enum class TShapeKind { Rect, Ellipse, Poly, Line, Arc };

struct TColour {
    double r = 0, g = 0, b = 0, a = 0; // 0-1, straight
};

struct TShape {
    TShapeKind kind = TShapeKind::Rect;
    std::vector<double> numbers;
    bool clear = false;
    TColour top, bottom; // equal for a plain colour
    int line = 0;        // in the description, for messages
};

struct TGlyph {
    std::string name;
    int size = 0;
    double scale = 1; // shape coordinates are multiplied by this
    std::vector<TShape> shapes;
};

// Parses a description; false with the first bad line's number and what is wrong with it.
bool ParseGlyphArt(const std::string& text, std::vector<TGlyph>& glyphs, int& errorLine,
                   std::string& error);

// Renders a glyph with 8 x 8 samples per pixel: straight-colour pixels 0xAARRGGBB, top row
// first. Pixels no shape touches are 0x00FFFFFF (transparent white, which the crash reporter's
// blend shows as exactly the background).
std::vector<uint32_t> RenderGlyph(const TGlyph& glyph);

// The glyph as a BMP file: 14-byte file header, 40-byte information header (positive height,
// 32 bits, no compression) and the pixels bottom row first. A resource compiler keeps all but
// the file header as the bitmap resource.
std::string GlyphBmpFile(const std::vector<uint32_t>& pixels, int size);

} // namespace glyphart
