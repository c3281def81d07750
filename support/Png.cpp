/*
 * Encodes a bitmap of 4 bytes per pixel as an indexed-colour PNG. It uses either a WuPalette
 * palette padded to 256 entries with one byte per pixel, or a grey palette with two pixels per
 * byte. ColourPng and GreyPng build the filtered rows, and AssemblePng wraps a zlib stream of them
 * in IHDR, PLTE, IDAT and IEND chunks. PngText picks the encoding by format and output size, and
 * when it picks grey it turns the caller's pixels grey as well.
 */
#include "support/Png.h"

#include "support/Compression.h"
#include "support/Crc32.h"

#include <cstdlib>
#include <new>
#include <zlib.h>

namespace qv {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";
constexpr uint8_t kIndexedColour = 3;

void PutBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// The CRC covers the chunk type and data but not the length field.
void AppendChunk(std::string& png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const size_t typeAt = png.size();
    png.append(type, 4);
    png += data;
    PutBe32(png, Crc32(png.data() + typeAt, 4 + data.size()));
}

// 78 01: deflate with a 32 KiB window, no preset dictionary, check bits making 0x7801 a
// multiple of 31 (RFC 1950).
std::string ZlibStream(const std::string& raw) {
    const std::string deflated = CompressText(raw);
    if (deflated.empty()) return {};
    std::string stream = "\x78\x01";
    stream += deflated;
    // The stream ends with the big-endian Adler-32 of the uncompressed rows; adler32(0, nullptr,
    // 0) yields zlib's start value.
    PutBe32(stream, static_cast<uint32_t>(adler32(adler32(0, nullptr, 0),
                                                  reinterpret_cast<const Bytef*>(raw.data()),
                                                  static_cast<uInt>(raw.size()))));
    return stream;
}

// Sum of absolute channel differences, with bgr stored blue, green, red; the first entry wins
// ties, and an empty palette gives 0.
uint8_t NearestPaletteIndex(const std::vector<Rgb>& palette, const uint8_t* bgr) {
    int best = 0, bestDistance = 1 << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int distance = std::abs(palette[i].red - bgr[2]) +
                             std::abs(palette[i].green - bgr[1]) +
                             std::abs(palette[i].blue - bgr[0]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(best);
}

std::vector<Rgb> GreyPalette() {
    std::vector<Rgb> palette;
    for (uint8_t level : kGreyLevels)
        palette.push_back({level, level, level});
    return palette;
}

} // namespace

int NearestGreyLevel(uint8_t grey) {
    int best = 0;
    // The strict comparison keeps the lower index when two levels are equally close.
    for (int i = 1; i < static_cast<int>(kGreyLevels.size()); ++i)
        if (std::abs(kGreyLevels[i] - grey) < std::abs(kGreyLevels[best] - grey)) best = i;
    return best;
}

std::string AssemblePng(int width, int height, const std::vector<Rgb>& palette,
                        const std::string& filteredRows) {
    // Only 16 or 256 entries are accepted, which gives bit depth 4 or 8 in the header.
    if (width <= 0 || height <= 0 || (palette.size() != 16 && palette.size() != 256)) return {};
    const std::string idat = ZlibStream(filteredRows);
    if (idat.empty()) return {};
    std::string header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header += static_cast<char>(palette.size() == 256 ? 8 : 4);
    header += static_cast<char>(kIndexedColour);
    header.append(3, '\0'); // compression, filter, interlace
    std::string plte;
    for (const Rgb& c : palette) {
        plte += static_cast<char>(c.red);
        plte += static_cast<char>(c.green);
        plte += static_cast<char>(c.blue);
    }
    std::string png(kSignature, 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "PLTE", plte);
    AppendChunk(png, "IDAT", idat);
    AppendChunk(png, "IEND", "");
    return png;
}

std::string ColourPng(ConstPixels pixels) {
    if (pixels.Empty()) return {};
    try {
        std::vector<Rgb> palette = WuPalette(pixels);
        if (palette.empty()) return {};
        // Results are cached per cell of 5 bits per channel, so every pixel of a cell gets the
        // index found for the first one. Red 0xFF, green 0x20, blue 0x10 falls in cell
        // (31<<10)|(4<<5)|2 = 31874.
        std::vector<int16_t> cache(32768, -1);
        const size_t rowBytes = static_cast<size_t>(pixels.width) + 1;
        // The zero fill leaves each row's first byte as filter type 0, followed by one index byte
        // per pixel.
        std::string rows(rowBytes * static_cast<size_t>(pixels.height), '\0');
        for (int y = 0; y < pixels.height; ++y) {
            const uint8_t* p = pixels.TopRow(y);
            char* out = rows.data() + rowBytes * static_cast<size_t>(y) + 1; // after filter 0
            for (int x = 0; x < pixels.width; ++x, p += 4) {
                const int cell = ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
                if (cache[cell] < 0) cache[cell] = NearestPaletteIndex(palette, p);
                out[x] = static_cast<char>(cache[cell]);
            }
        }
        // Padding to 256 entries lets AssemblePng accept the palette and write bit depth 8.
        palette.resize(256);
        return AssemblePng(pixels.width, pixels.height, palette, rows);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string GreyPng(ConstPixels pixels) {
    if (pixels.Empty()) return {};
    try {
        std::array<uint8_t, 256> levelOf{};
        for (int g = 0; g < 256; ++g)
            levelOf[g] = static_cast<uint8_t>(NearestGreyLevel(static_cast<uint8_t>(g)));
        // Two pixels per byte plus the filter byte: width 5 gives 3 index bytes, so 4 bytes per
        // row.
        const size_t rowBytes = (static_cast<size_t>(pixels.width) + 1) / 2 + 1;
        std::string rows(rowBytes * static_cast<size_t>(pixels.height), '\0');
        for (int y = 0; y < pixels.height; ++y) {
            const uint8_t* p = pixels.TopRow(y);
            char* out = rows.data() + rowBytes * static_cast<size_t>(y) + 1;
            for (int x = 0; x < pixels.width; ++x, p += 4) {
                const uint8_t level = levelOf[GreyOf(p)];
                // Even columns fill the high nibble and odd columns the low one; the row starts
                // zeroed, so OR-ing places each level.
                out[x / 2] = static_cast<char>(out[x / 2] | (x % 2 ? level : level << 4));
            }
        }
        return AssemblePng(pixels.width, pixels.height, GreyPalette(), rows);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void ConvertToGrey(Pixels pixels) {
    if (pixels.Empty()) return;
    uint8_t* p = pixels.bits;
    for (size_t n = static_cast<size_t>(pixels.width) * pixels.height; n > 0; --n, p += 4)
        p[0] = p[1] = p[2] = GreyOf(p);
}

// Formats 2 to 5 set the colour PNG size above which a grey version is tried; other formats never
// try one.
size_t GreyThreshold(int format) {
    switch (format) {
    case 2:
        return 51200;
    case 3:
        return 102400;
    case 4:
        return 204800;
    case 5:
        return 307200;
    default:
        return 0;
    }
}

std::string PngText(Pixels pixels, int format) {
    std::string colour, grey;
    // Format 1 always gives grey. Otherwise grey is used when the colour encoding fails, or when
    // the colour PNG exceeds the threshold and the grey one is smaller, as with format 3, a
    // 150000-byte colour PNG and a 60000-byte grey one.
    bool useGrey = format == 1;
    if (!useGrey) {
        colour = ColourPng(pixels);
        useGrey = colour.empty();
        const size_t threshold = GreyThreshold(format);
        if (!useGrey && threshold > 0 && colour.size() > threshold) {
            grey = GreyPng(pixels);
            useGrey = !grey.empty() && grey.size() < colour.size();
        }
    }
    if (!useGrey) return colour;
    if (grey.empty()) grey = GreyPng(pixels);
    // The bitmap shows what was sent.
    if (!grey.empty()) ConvertToGrey(pixels);
    return grey;
}

} // namespace qv
