// BMP files: writing the crash reporter's own 32-bit bitmaps, and reading BMP files from
// outside (a screenshot saved back by an image editor), which are untrusted: every size and
// offset is checked against the file before it is used.
#pragma once

#include "support/Bitmap.h"

#include <string>
#include <string_view>

namespace qv {

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr size_t kBmpInfoHeaderSize = 40;

// The 40-byte BITMAPINFOHEADER of a 32-bit bitmap: positive height (rows bottom-up), 1 plane,
// 32 bits per pixel, no compression, image size width * height * 4, everything else 0.
std::string BitmapInfoHeader(int width, int height);

// The whole file: the 14-byte file header ("BM", file size = image size + 54, two reserved
// words 0, data offset 54), the info header and the pixel bytes as stored. Empty for an empty
// view.
std::string BmpText(ConstPixels pixels);

// Decodes a BMP file into 32-bit pixels (the reserved byte 0). Reads the core (12-byte) and
// info (40, 52, 56, 108, 124-byte) headers; 1, 4 and 8 bits with a colour table, 16 and 32 bits
// plain or with bit fields, 24 bits, run-length encoded 4 and 8 bits; bottom-up and top-down
// rows. False (out emptied) for anything else: a truncated file, a table or data outside the
// file, a size beyond kMaxPixels, or more than 256 pixels per byte of compressed data.
bool DecodeBmp(std::string_view file, PixelBuffer& out);

} // namespace qv
