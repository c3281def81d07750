/*
 * Parses a small text language of glyphs built from shapes and renders each glyph to 32-bit
 * alpha-red-green-blue pixels and a BMP file. ParseGlyphArt reads blocks of the form "glyph NAME
 * SIZE [from OTHER]" closed by "end". Each shape line inside a block is a shape word, numbers and
 * a paint, checked against kShapeRules. RenderGlyph paints the shapes in order onto an 8×8 sample
 * grid per pixel, blending premultiplied colour so later shapes cover earlier ones and clear
 * shapes erase. It then averages each pixel's samples. GlyphBmpFile stores the pixels bottom-up as
 * an uncompressed 32-bit BMP.
 */
#include "tools/glyphrender/GlyphArt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace glyphart {
namespace {

// This gives 64 samples per pixel, so edge coverage comes in steps of 1/64.
constexpr int kSamples = 8; // per pixel and axis
constexpr double kPi = 3.14159265358979323846;

struct TShapeRule {
    const char* word;
    TShapeKind kind;
    int minNumbers, maxNumbers; // maxNumbers 0: any even count from minNumbers
};

// The numbers are as follows. Rect takes x0 y0 x1 y1 and an optional corner radius. Ellipse takes
// a centre and two radii. Poly takes at least three x y points. Line takes two endpoints and a
// width. Arc takes a centre, radius, width, and from and to angles in degrees.
constexpr TShapeRule kShapeRules[] = {
    {"rect", TShapeKind::Rect, 4, 5}, {"ellipse", TShapeKind::Ellipse, 4, 4},
    {"poly", TShapeKind::Poly, 6, 0}, {"line", TShapeKind::Line, 5, 5},
    {"arc", TShapeKind::Arc, 6, 6},
};

bool ParseHexColour(const std::string& text, TColour& colour) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    const unsigned long value = std::strtoul(text.c_str() + 1, nullptr, 16);
    // Seven characters mean no alpha, so the value is shifted and given an opaque 0xFF. For
    // example, #FF8000 becomes 0xFF8000FF, which gives channels (1, 0.502, 0, 1).
    const unsigned long rgba = text.size() == 7 ? (value << 8) | 0xFF : value;
    colour = {((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0,
              ((rgba >> 8) & 0xFF) / 255.0, (rgba & 0xFF) / 255.0};
    return true;
}

// "clear" leaves the colours unset because Paint only zeroes covered samples. A single colour sets
// both ends, and "#TOP/#BOTTOM" gives a vertical gradient across the shape's box.
bool ParsePaint(const std::string& text, TShape& shape) {
    if (text == "clear") {
        shape.clear = true;
        return true;
    }
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        if (!ParseHexColour(text, shape.top)) return false;
        shape.bottom = shape.top;
        return true;
    }
    return ParseHexColour(text.substr(0, slash), shape.top) &&
           ParseHexColour(text.substr(slash + 1), shape.bottom);
}

std::string StripComment(const std::string& line) {
    // "# " (or a '#' ending the line) starts a comment; "#RRGGBB" is a colour.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t'))
            return line.substr(0, i);
    return line;
}

// words must be non-empty; ParseGlyphArt only calls this with at least one word. The paint is
// checked before the numbers, so a missing paint is reported first.
bool ParseShape(const std::vector<std::string>& words, TShape& shape, std::string& error) {
    const TShapeRule* rule = nullptr;
    for (const TShapeRule& r : kShapeRules)
        if (words[0] == r.word) rule = &r;
    if (!rule) {
        error = "unknown shape \"" + words[0] + "\"";
        return false;
    }
    shape.kind = rule->kind;
    if (words.size() < 2 || !ParsePaint(words.back(), shape)) {
        error = "the last word must be a paint (#RRGGBB, #RRGGBBAA, #TOP/#BOTTOM or clear)";
        return false;
    }
    // Every word between the shape word and the paint must be a whole finite number, so "3px",
    // "inf" and "nan" are rejected.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        char* end = nullptr;
        const double value = std::strtod(words[i].c_str(), &end);
        if (end == words[i].c_str() || *end != '\0' || !std::isfinite(value)) {
            error = "\"" + words[i] + "\" is not a number";
            return false;
        }
        shape.numbers.push_back(value);
    }
    const int count = static_cast<int>(shape.numbers.size());
    // For example, a poly with 7 numbers fails the even-count test, and a line with 4 fails the
    // fixed 5.
    const bool fits = rule->maxNumbers == 0
                          ? count >= rule->minNumbers && count % 2 == 0
                          : count >= rule->minNumbers && count <= rule->maxNumbers;
    if (!fits) {
        // This produces, for example, "rect takes 4 or 5 numbers, not 3" or "poly takes 6 or more
        // (pairs) numbers, not 7".
        error = std::string(rule->word) + " takes " + std::to_string(rule->minNumbers) +
                (rule->maxNumbers == 0                 ? " or more (pairs)"
                 : rule->maxNumbers > rule->minNumbers ? " or " + std::to_string(rule->maxNumbers)
                                                       : "") +
                " numbers, not " + std::to_string(count);
        return false;
    }
    return true;
}

// ---- rendering ----

struct TBox {
    double x0, y0, x1, y1;
};

// Returns the bounds in pixels after scaling by k, which limits the samples Paint tests. Line and
// arc widen by half their width. For example, an arc at (8,8) with radius 5, width 2 and k 1 gives
// r 6 and a box from (2,2) to (14,14).
TBox BoxOf(const TShape& s, double k) {
    const std::vector<double>& n = s.numbers;
    switch (s.kind) {
    case TShapeKind::Rect:
        return {n[0] * k, n[1] * k, n[2] * k, n[3] * k};
    case TShapeKind::Ellipse:
        return {(n[0] - n[2]) * k, (n[1] - n[3]) * k, (n[0] + n[2]) * k, (n[1] + n[3]) * k};
    case TShapeKind::Line: {
        const double h = n[4] / 2;
        return {(std::min(n[0], n[2]) - h) * k, (std::min(n[1], n[3]) - h) * k,
                (std::max(n[0], n[2]) + h) * k, (std::max(n[1], n[3]) + h) * k};
    }
    case TShapeKind::Arc: {
        const double r = n[2] + n[3] / 2;
        return {(n[0] - r) * k, (n[1] - r) * k, (n[0] + r) * k, (n[1] + r) * k};
    }
    case TShapeKind::Poly:
        break;
    }
    // The box starts inverted so that the first point sets all four edges.
    TBox box{1e9, 1e9, -1e9, -1e9};
    for (size_t i = 0; i + 1 < n.size(); i += 2) {
        box.x0 = std::min(box.x0, n[i] * k);
        box.x1 = std::max(box.x1, n[i] * k);
        box.y0 = std::min(box.y0, n[i + 1] * k);
        box.y1 = std::max(box.y1, n[i + 1] * k);
    }
    return box;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    // t is the projection of the point onto the segment, clamped to 0..1 so points beyond an end
    // measure to that endpoint. A zero-length segment measures to a.
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool InRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // The radius is capped at half the smaller side. A point is inside when it lies within r of
    // the rectangle shrunk by r. For example, in 0..10 with r 2, the point (0.5,0.5) is 2.12 from
    // (2,2) and so lies outside.
    r = std::min({r, (x1 - x0) / 2, (y1 - y0) / 2});
    if (r <= 0) return true;
    const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return std::hypot(x - cx, y - cy) <= r;
}

bool InPoly(double x, double y, const std::vector<double>& n, double k) {
    int winding = 0;
    const size_t count = n.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        const size_t j = (i + 1) % count;
        const double ax = n[2 * i] * k, ay = n[2 * i + 1] * k;
        const double bx = n[2 * j] * k, by = n[2 * j + 1] * k;
        // The sign of this cross product tells which side of edge a→b the point is on. This is the
        // nonzero winding rule: an upward crossing with the point on the left adds one, a downward
        // crossing on the right subtracts one, and overlapping loops stay filled.
        const double side = (bx - ax) * (y - ay) - (x - ax) * (by - ay);
        if (ay <= y && by > y && side > 0) ++winding;
        if (ay > y && by <= y && side < 0) --winding;
    }
    return winding != 0;
}

bool InArc(double x, double y, const std::vector<double>& n, double k) {
    const double dx = x - n[0] * k, dy = y - n[1] * k;
    const double distance = std::hypot(dx, dy);
    // The first test keeps only points within half the width of the radius. The angle test then
    // follows.
    if (std::fabs(distance - n[2] * k) > n[3] * k / 2) return false;
    double angle = std::atan2(dy, dx) * 180 / kPi; // y grows downwards: clockwise
    double from = n[4], to = n[5];
    // to is raised until it is not below from, and the angle likewise. For example, from 300 to 60
    // becomes 300..420, and an angle of 10 becomes 370 and lies inside.
    while (to < from)
        to += 360;
    while (angle < from)
        angle += 360;
    return angle <= to;
}

bool Inside(const TShape& s, double x, double y, double k) {
    const std::vector<double>& n = s.numbers;
    switch (s.kind) {
    case TShapeKind::Rect:
        return InRoundedRect(x, y, n[0] * k, n[1] * k, n[2] * k, n[3] * k,
                             n.size() > 4 ? n[4] * k : 0);
    case TShapeKind::Ellipse: {
        // Scaling by the radii turns the ellipse into a unit circle test.
        const double ex = (x - n[0] * k) / (n[2] * k), ey = (y - n[1] * k) / (n[3] * k);
        return ex * ex + ey * ey <= 1;
    }
    case TShapeKind::Poly:
        return InPoly(x, y, n, k);
    case TShapeKind::Line:
        return SegmentDistance(x, y, n[0] * k, n[1] * k, n[2] * k, n[3] * k) <= n[4] * k / 2;
    case TShapeKind::Arc:
        return InArc(x, y, n, k);
    }
    return false;
}

struct TSample {
    double r = 0, g = 0, b = 0, a = 0; // premultiplied
};

// Only sample centres inside the box are tested, with the box clamped to the grid. The +1 on the
// far edges keeps samples on the box edge. Clear shapes zero the covered samples, erasing earlier
// shapes there.
void Paint(const TShape& shape, double k, int size, std::vector<TSample>& samples) {
    const TBox box = BoxOf(shape, k);
    const int side = size * kSamples;
    const int sx0 = std::max(0, static_cast<int>(std::floor(box.x0 * kSamples))),
              sx1 = std::min(side, static_cast<int>(std::ceil(box.x1 * kSamples)) + 1),
              sy0 = std::max(0, static_cast<int>(std::floor(box.y0 * kSamples))),
              sy1 = std::min(side, static_cast<int>(std::ceil(box.y1 * kSamples)) + 1);
    for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) {
            const double x = (sx + 0.5) / kSamples, y = (sy + 0.5) / kSamples;
            if (!Inside(shape, x, y, k)) continue;
            TSample& out = samples[static_cast<size_t>(sy * side + sx)];
            if (shape.clear) {
                out = {};
                continue;
            }
            // The gradient position runs from 0 at the box top to 1 at its bottom. A zero-height
            // box uses the top colour.
            const double t =
                box.y1 > box.y0 ? std::clamp((y - box.y0) / (box.y1 - box.y0), 0.0, 1.0) : 0;
            const TColour c{shape.top.r + (shape.bottom.r - shape.top.r) * t,
                            shape.top.g + (shape.bottom.g - shape.top.g) * t,
                            shape.top.b + (shape.bottom.b - shape.top.b) * t,
                            shape.top.a + (shape.bottom.a - shape.top.a) * t};
            // Source-over blending onto a premultiplied destination. For example, 50% red over
            // opaque blue gives r 0.5, b 0.5 and a 1.
            out.r = c.r * c.a + out.r * (1 - c.a);
            out.g = c.g * c.a + out.g * (1 - c.a);
            out.b = c.b * c.a + out.b * (1 - c.a);
            out.a = c.a + out.a * (1 - c.a);
        }
}

uint32_t Byte(double v) {
    // The value is clamped first, so out-of-range sums still map to 0..255.
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

} // namespace

// glyphs may already hold entries; new names are checked against them and "from" can copy them.
// The open pointer stays valid because push_back only happens while no glyph is open.
bool ParseGlyphArt(const std::string& text, std::vector<TGlyph>& glyphs, int& errorLine,
                   std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    TGlyph* open = nullptr;
    // Records the line being read, so an error reported after the loop names the last line.
    auto fail = [&](const std::string& message) {
        errorLine = lineNumber;
        error = message;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::istringstream words(StripComment(raw));
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        if (w[0] == "glyph") {
            if (open) return fail("\"end\" missing before a new glyph");
            if (w.size() != 3 && !(w.size() == 5 && w[3] == "from"))
                return fail("expected: glyph NAME SIZE [from OTHER]");
            TGlyph glyph;
            glyph.name = w[1];
            // Text that is not a number gives 0 and fails the size check below.
            glyph.size = std::atoi(w[2].c_str());
            if (glyph.size != 16 && glyph.size != 32) return fail("a glyph is 16 or 32 pixels");
            for (const TGlyph& g : glyphs)
                if (g.name == glyph.name) return fail("glyph " + glyph.name + " appears twice");
            if (w.size() == 5) {
                const auto other = std::find_if(glyphs.begin(), glyphs.end(),
                                                [&](const TGlyph& g) { return g.name == w[4]; });
                if (other == glyphs.end()) return fail("unknown glyph " + w[4]);
                glyph.shapes = other->shapes;
                // This copies the other glyph's shapes and rescales them to the new size. For
                // example, a 16-pixel glyph copied to 32 doubles the scale.
                glyph.scale = other->scale * glyph.size / other->size;
            }
            glyphs.push_back(std::move(glyph));
            open = &glyphs.back();
        } else if (w[0] == "end") {
            if (!open) return fail("\"end\" without a glyph");
            open = nullptr;
        } else {
            if (!open) return fail("a shape outside a glyph");
            TShape shape;
            shape.line = lineNumber;
            std::string message;
            if (!ParseShape(w, shape, message)) return fail(message);
            open->shapes.push_back(std::move(shape));
        }
    }
    if (open) return fail("\"end\" missing at the end of the file");
    return true;
}

std::vector<uint32_t> RenderGlyph(const TGlyph& glyph) {
    const int side = glyph.size * kSamples;
    std::vector<TSample> samples(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (const TShape& shape : glyph.shapes)
        Paint(shape, glyph.scale, glyph.size, samples);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < glyph.size; ++y)
        for (int x = 0; x < glyph.size; ++x) {
            TSample sum;
            for (int j = 0; j < kSamples; ++j)
                for (int i = 0; i < kSamples; ++i) {
                    const TSample& s =
                        samples[static_cast<size_t>((y * kSamples + j) * side + x * kSamples + i)];
                    sum.r += s.r, sum.g += s.g, sum.b += s.b, sum.a += s.a;
                }
            // The alpha is the average coverage over the 64 samples. A pixel with no coverage
            // becomes transparent white.
            const uint32_t alpha = Byte(sum.a / (kSamples * kSamples));
            if (alpha == 0) {
                pixels.push_back(0x00FFFFFFu);
                continue;
            }
            // Straight colour: the premultiplied sum divided by the coverage.
            pixels.push_back(alpha << 24 | Byte(sum.r / sum.a) << 16 | Byte(sum.g / sum.a) << 8 |
                             Byte(sum.b / sum.a));
        }
    return pixels;
}

// Writes a 14-byte file header and a 40-byte info header, then the rows. A positive height means
// the rows are stored bottom-up, hence the descending loop. For example, size 16 gives 1024 image
// bytes and a 1078-byte file.
std::string GlyphBmpFile(const std::vector<uint32_t>& pixels, int size) {
    std::string out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const uint32_t imageBytes = static_cast<uint32_t>(4 * size * size);
    out += "BM";
    put(14 + 40 + imageBytes, 4);
    put(0, 4);
    put(14 + 40, 4);
    put(40, 4);                          // biSize
    put(static_cast<uint32_t>(size), 4); // biWidth
    put(static_cast<uint32_t>(size), 4); // biHeight: rows bottom-up
    put(1, 2);                           // biPlanes
    put(32, 2);                          // biBitCount
    put(0, 4);                           // BI_RGB
    put(imageBytes, 4);
    put(2835, 4); // 72 dpi
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
            put(pixels[static_cast<size_t>(y * size + x)], 4);
    return out;
}

} // namespace glyphart
