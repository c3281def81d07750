// Small helpers for the pixel tests: building bitmaps from a colour function and reading
// them back top-down.
#pragma once

#include "support/Bitmap.h"
#include "support/WuQuantizer.h"

#include <functional>
#include <string>

namespace qv::test {

// A width x height buffer whose pixel at (x, y), y counted from the top, is colour(x, y).
inline PixelBuffer MakeImage(int width, int height, const std::function<Rgb(int, int)>& colour) {
    PixelBuffer image;
    image.Create(width, height);
    Pixels p = image.View();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            uint8_t* px = p.TopRow(y) + x * 4;
            px[0] = c.blue, px[1] = c.green, px[2] = c.red, px[3] = 0;
        }
    return image;
}

inline Rgb PixelAt(ConstPixels p, int x, int y) {
    const uint8_t* px = p.TopRow(y) + x * 4;
    return {px[2], px[1], px[0]};
}

// Red, green, blue per pixel, rows top first (the layout of the .rgb files).
inline std::string RgbBytes(ConstPixels p) {
    std::string out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = PixelAt(p, x, y);
            out += static_cast<char>(c.red);
            out += static_cast<char>(c.green);
            out += static_cast<char>(c.blue);
        }
    return out;
}

// A screenshot-like picture: window backgrounds, title bars, text-like strokes and a
// gradient.
inline Rgb ScreenLike(int x, int y) {
    if (y < 24) return {0, 84, static_cast<uint8_t>(160 + x % 64)}; // title bar gradient
    if (x < 200) return {240, 240, 240};                            // side panel
    if ((x / 7 + y / 13) % 5 == 0 && (x * 31 + y * 17) % 7 < 3) return {20, 20, 20}; // "text"
    if (y > 400 && y < 440) return {static_cast<uint8_t>(x % 256), 120, 200};
    return {255, 255, 255};
}

} // namespace qv::test
