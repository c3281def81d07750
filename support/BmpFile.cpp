/*
 * Reads and writes BMP files. DecodeBmp has ReadLayout check the file and fill a Layout
 * (ReadInfoHeader for size, depth and compression, ReadFormat for the bit masks and where the
 * colour table starts), then sizes a PixelBuffer from it and runs a Decoder, which writes plain or
 * run-length rows into it through that Layout and the table. Writing puts the 14-byte file header
 * and BitmapInfoHeader before pixel bytes that already have the DIB layout.
 */
#include "support/BmpFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {
namespace {

// Compression codes as stored in the info header; a core header leaves kRgb.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
// Run-length data cannot stand for more pixels than this per byte in any real file (runs of
// 255 pixels take 2 bytes); the bound keeps a tiny file from asking for a huge bitmap.
constexpr uint64_t kMaxPixelsPerRleByte = 256;

// No bounds check here: the callers check the offsets against the file first.
uint32_t Le16(std::string_view b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t Le32(std::string_view b, size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
}

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One colour channel of a bit-field pixel, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // shift is the mask's lowest set bit and bits its span up to the highest; e.g. 0x03E0 gives
    // shift 5 and bits 5.
    explicit Channel(uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = 32 - std::countl_zero(m >> shift);
    }
    // Channels of 8 bits or more keep their top 8 bits; narrower ones are stretched so their
    // maximum becomes 255, e.g. at 5 bits 31 gives 255 and 16 gives 131.
    uint8_t Of(uint32_t pixel) const {
        if (bits == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift; // below 2^bits, maybe with holes
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
    }
};

// What ReadLayout learns from the headers: height is kept positive with topDown marking files that
// store the top row first, and dataOffset is where the pixel bytes start in the file.
struct Layout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = kRgb;
    size_t paletteOffset = 0;
    size_t paletteEntrySize = 4;
    uint32_t paletteEntries = 0;
    uint32_t masks[3] = {0, 0, 0}; // red, green, blue
    size_t dataOffset = 0;
};

// Takes the 12-byte core header (unsigned 16-bit sizes, 3-byte table entries, no compression field
// or colour count) or a longer info header (signed 32-bit sizes, compression code, colour count);
// the file must hold the whole header.
bool ReadInfoHeader(std::string_view f, Layout& l, uint32_t& colorsUsed) {
    const uint32_t headerSize = Le32(f, 14);
    int64_t width, height;
    uint32_t planes;
    if (headerSize == 12) { // BITMAPCOREHEADER
        if (f.size() < 26) return false;
        width = Le16(f, 18);
        height = Le16(f, 20);
        planes = Le16(f, 22);
        l.bitCount = static_cast<int>(Le16(f, 24));
        l.paletteEntrySize = 3;
        colorsUsed = 0;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        if (f.size() < kBmpFileHeaderSize + headerSize) return false;
        width = static_cast<int32_t>(Le32(f, 18));
        height = static_cast<int32_t>(Le32(f, 22));
        planes = Le16(f, 26);
        l.bitCount = static_cast<int>(Le16(f, 28));
        l.compression = Le32(f, 30);
        colorsUsed = Le32(f, 46);
    } else {
        return false;
    }
    // A negative height means top row first; it is made positive before the size check.
    l.topDown = height < 0;
    height = l.topDown ? -height : height;
    if (planes != 1 || !IsBitmapSize(width, height)) return false;
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
    // The colour table, or the bit masks after a 40-byte header, starts right after the header.
    l.paletteOffset = kBmpFileHeaderSize + headerSize;
    return true;
}

// Accepts only the depth and compression pairs the Decoder handles and sets the masks that 16 and
// 32-bit pixels are split by: 5-5-5 or 8-8-8 defaults for uncompressed data, the file's masks for
// bit fields.
bool ReadFormat(std::string_view f, Layout& l) {
    const uint32_t headerSize = Le32(f, 14);
    const int bpp = l.bitCount;
    switch (l.compression) {
    case kRgb:
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
        if (bpp == 16) l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
        if (bpp == 32) l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
        return true;
    case kRle8:
    case kRle4:
        // Run-length data must match its depth (8 for RLE8, 4 for RLE4) and be stored bottom-up.
        return !l.topDown && bpp == (l.compression == kRle8 ? 8 : 4);
    case kBitFields:
    case kAlphaBitFields: {
        if (bpp != 16 && bpp != 32) return false;
        // The masks follow a 40-byte header and sit inside the longer ones, at the same place.
        const size_t masksEnd = kBmpFileHeaderSize + 40 + 12;
        if (f.size() < masksEnd) return false;
        for (int i = 0; i < 3; ++i)
            l.masks[i] = Le32(f, kBmpFileHeaderSize + 40 + 4 * i);
        // After a 40-byte header the masks precede the colour table, so the table moves past three
        // masks (12 bytes) or, with the alpha mask, four (16).
        if (headerSize == 40) l.paletteOffset += l.compression == kBitFields ? 12 : 16;
        return true;
    }
    default:
        return false;
    }
}

// Row length in bytes, padded to whole 32-bit words: e.g. width 10 at 4 bits is 40 bits, (40 + 31)
// / 32 * 4 = 8 bytes; at 24 bits, 240 bits give 32 bytes.
uint64_t Stride(const Layout& l) {
    return (static_cast<uint64_t>(l.width) * l.bitCount + 31) / 32 * 4;
}

bool ReadLayout(std::string_view f, Layout& l) {
    // 26 bytes hold the file header and the smallest (core) info header, so the header-size field
    // at offset 14 can be read.
    if (f.size() < kBmpFileHeaderSize + 12 || f[0] != 'B' || f[1] != 'M') return false;
    uint32_t colorsUsed = 0;
    if (!ReadInfoHeader(f, l, colorsUsed) || !ReadFormat(f, l)) return false;
    // Depths up to 8 use a table of at most 2^bitCount entries, and a colour count of 0 means the
    // full table; e.g. 4 bits with 20 colours used gives 16 entries.
    if (l.bitCount <= 8) {
        const uint32_t most = 1u << l.bitCount;
        l.paletteEntries = colorsUsed == 0 ? most : std::min(colorsUsed, most);
    }
    const uint64_t paletteEnd =
        l.paletteOffset + static_cast<uint64_t>(l.paletteEntries) * l.paletteEntrySize;
    l.dataOffset = Le32(f, 10);
    // The table must lie inside the file, and the data must start no earlier than the table and
    // inside the file.
    if (paletteEnd > f.size() || l.dataOffset < l.paletteOffset || l.dataOffset > f.size())
        return false;
    // The pixel data must be able to fill the bitmap before any memory is given to it.
    const uint64_t dataSize = f.size() - l.dataOffset;
    const uint64_t pixels = static_cast<uint64_t>(l.width) * static_cast<uint64_t>(l.height);
    // Compressed data may stand for at most kMaxPixelsPerRleByte pixels per remaining byte;
    // uncompressed data must hold stride * height bytes, which keeps every read in Plain inside
    // the file.
    if (l.compression == kRle8 || l.compression == kRle4)
        return pixels <= dataSize * kMaxPixelsPerRleByte;
    return Stride(l) * l.height <= dataSize;
}

// Writes decoded pixels into out, whose rows are bottom-up; it keeps the view and a reference to
// the Layout, so both must outlive Run.
class Decoder {
public:
    Decoder(std::string_view f, const Layout& l, Pixels out) : f_(f), l_(l), out_(out) {}

    void Run() {
        if (l_.compression == kRle8 || l_.compression == kRle4)
            RunLength();
        else
            Plain();
    }

private:
    // Copies the table entry's blue, green and red into column x of row y counted from the bottom;
    // positions outside the bitmap are dropped and the reserved byte keeps its 0.
    void PutIndex(int x, int y, uint32_t index) {
        if (x >= out_.width || y >= out_.height) return;
        uint8_t* p = out_.bits + (static_cast<size_t>(y) * out_.width + x) * 4;
        // The buffer is zero-filled, so an index past the table leaves black; below it, at stays
        // inside the table ReadLayout checked.
        if (index >= l_.paletteEntries) return; // outside the table: stays black
        const size_t at = l_.paletteOffset + index * l_.paletteEntrySize;
        p[0] = static_cast<uint8_t>(f_[at]);
        p[1] = static_cast<uint8_t>(f_[at + 1]);
        p[2] = static_cast<uint8_t>(f_[at + 2]);
    }

    void Plain() {
        const uint64_t stride = Stride(l_);
        const Channel red(l_.masks[0]), green(l_.masks[1]), blue(l_.masks[2]);
        for (int row = 0; row < l_.height; ++row) {
            // y counts from the bottom, as out does: bottom-up files store the bottom row first,
            // top-down files the top row.
            const int y = l_.topDown ? l_.height - 1 - row : row; // from the bottom
            const size_t base = l_.dataOffset + static_cast<size_t>(stride) * row;
            uint8_t* p = out_.bits + static_cast<size_t>(y) * out_.width * 4;
            for (int x = 0; x < l_.width; ++x, p += 4) {
                switch (l_.bitCount) {
                case 1:
                case 4:
                case 8: {
                    // Indices are packed high bits first: at 4 bits, x = 2 takes the high nibble
                    // of the row's second byte (shift 4) and x = 3 its low nibble (shift 0).
                    const size_t bit = static_cast<size_t>(x) * l_.bitCount;
                    const uint8_t byte = static_cast<uint8_t>(f_[base + bit / 8]);
                    const int shift = 8 - l_.bitCount - static_cast<int>(bit % 8);
                    PutIndex(x, y, (byte >> shift) & ((1u << l_.bitCount) - 1));
                    break;
                }
                case 24:
                    // A 24-bit pixel is stored blue, green, red, the same order as the output.
                    std::memcpy(p, f_.data() + base + static_cast<size_t>(x) * 3, 3);
                    break;
                // 16 and 32-bit pixels are split through the channel masks ReadFormat set.
                default: {
                    const size_t at = base + static_cast<size_t>(x) * (l_.bitCount / 8);
                    const uint32_t v = l_.bitCount == 16 ? Le16(f_, at) : Le32(f_, at);
                    p[0] = blue.Of(v);
                    p[1] = green.Of(v);
                    p[2] = red.Of(v);
                }
                }
            }
        }
    }

    // Run-length data: (count, index) pairs, or 0 and an escape: 0 end of line, 1 end of
    // bitmap, 2 a move right and up, 3..255 that many literal indices padded to a word.
    void RunLength() {
        const bool four = l_.compression == kRle4;
        size_t at = l_.dataOffset;
        int x = 0, y = 0;
        // Ends at the end of the data, past the top row or at the end-of-bitmap escape; whatever
        // the data never reaches stays black.
        while (y < l_.height && at + 2 <= f_.size()) {
            const uint32_t count = static_cast<uint8_t>(f_[at]);
            const uint32_t value = static_cast<uint8_t>(f_[at + 1]);
            at += 2;
            if (count > 0) {
                // A run repeats its index; in RLE4 the byte holds two indices used in turn, so a
                // count of 5 gives high, low, high, low, high nibble.
                for (uint32_t i = 0; i < count && x < l_.width; ++i, ++x)
                    PutIndex(x, y, four ? (i % 2 ? value & 0x0F : value >> 4) : value);
            } else if (value == 0) {
                x = 0, ++y;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                // A delta moves x right by the first byte (no further than the width) and y up by
                // the second; a y past the top ends the loop.
                if (at + 2 > f_.size()) break;
                x = std::min(x + static_cast<uint8_t>(f_[at]), l_.width);
                y += static_cast<uint8_t>(f_[at + 1]);
                at += 2;
            } else {
                // Literal indices take value bytes in RLE8 or half as many rounded up in RLE4, and
                // the read position moves on by that count rounded up to even: e.g. 3 RLE8 indices
                // use 4 bytes.
                const size_t bytes = four ? (value + 1) / 2 : value;
                if (at + bytes > f_.size()) break;
                for (uint32_t i = 0; i < value && x < l_.width; ++i, ++x) {
                    const uint8_t b = static_cast<uint8_t>(f_[at + (four ? i / 2 : i)]);
                    PutIndex(x, y, four ? (i % 2 ? b & 0x0F : b >> 4) : b);
                }
                at += (bytes + 1) & ~size_t{1};
            }
        }
    }

    std::string_view f_;
    const Layout& l_;
    Pixels out_;
};

} // namespace

// Written little-endian in BITMAPINFOHEADER field order, giving exactly kBmpInfoHeaderSize bytes.
std::string BitmapInfoHeader(int width, int height) {
    std::string h;
    h.reserve(kBmpInfoHeaderSize);
    Put32(h, kBmpInfoHeaderSize);
    Put32(h, static_cast<uint32_t>(width));
    Put32(h, static_cast<uint32_t>(height));
    Put16(h, 1);  // planes
    Put16(h, 32); // bits per pixel
    Put32(h, kRgb);
    Put32(h, static_cast<uint32_t>(static_cast<uint64_t>(width) * height * 4));
    Put32(h, 0); // horizontal resolution
    Put32(h, 0); // vertical resolution
    Put32(h, 0); // colours used
    Put32(h, 0); // colours important
    return h;
}

// The pixel bytes go in unchanged, so the view's bottom-up rows match the header's positive
// height.
std::string BmpText(ConstPixels pixels) {
    if (pixels.Empty()) return {};
    const size_t imageSize = pixels.ByteSize();
    const size_t offset = kBmpFileHeaderSize + kBmpInfoHeaderSize;
    std::string file;
    file.reserve(offset + imageSize);
    file += "BM";
    Put32(file, static_cast<uint32_t>(imageSize + offset));
    Put16(file, 0);
    Put16(file, 0);
    Put32(file, static_cast<uint32_t>(offset));
    file += BitmapInfoHeader(pixels.width, pixels.height);
    file.append(reinterpret_cast<const char*>(pixels.bits), imageSize);
    return file;
}

bool DecodeBmp(std::string_view file, PixelBuffer& out) {
    // Reset first so every failure leaves out empty; Create zero-fills, which gives the reserved
    // bytes and any pixels the data skips the value 0.
    out = PixelBuffer();
    Layout layout;
    if (!ReadLayout(file, layout) || !out.Create(layout.width, layout.height)) return false;
    Decoder(file, layout, out.View()).Run();
    return true;
}

} // namespace qv
