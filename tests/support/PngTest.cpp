// PNG files: chunk structure and zlib stream read back with zlib's own inflate (which checks
// the Adler-32), pixels decoded through the palette, the grey levels and the format rules.
// Every file is also listed for pngcheck and PIL (tests/support/check_artefacts.py).
#include "support/Png.h"
#include "tests/support/Artefacts.h"
#include "tests/support/PixelTestUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qv {
namespace {

// Every artefact and check entry from this file goes into the 'portable' group.
const char kGroup[] = "portable";

// Reads four bytes at 'at' as a big-endian number, the byte order PNG uses for lengths, sizes and
// CRCs; string::at throws if fewer than four bytes remain.
uint32_t Be32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// What Decode pulls out of a file: the IHDR size and bit depth, the PLTE bytes and the inflated
// IDAT stream with its per-row filter bytes still in place.
struct DecodedPng {
    uint32_t width = 0, height = 0;
    int depth = 0;
    std::string palette; // RGB triples
    std::string rows;    // inflated image data
};

// Walks the chunks, checking each CRC with zlib's crc32, and inflates IDAT as a zlib stream.
DecodedPng Decode(const std::string& png) {
    DecodedPng d;
    // The eight-byte PNG signature must open the file.
    EXPECT_EQ(std::string("\x89PNG\r\n\x1A\n", 8), png.substr(0, 8));
    std::vector<std::string> types;
    std::string idat;
    // Each chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, hence the step of 12
    // + length; the loop stops once fewer than 12 bytes remain.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        // The CRC covers the type and the data but not the length, so it starts at at + 4 and
        // spans length + 4 bytes.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        EXPECT_EQ(crc, Be32(png, at + 8 + length)) << type;
        types.push_back(type);
        if (type == "IHDR") {
            d.width = Be32(data, 0);
            d.height = Be32(data, 4);
            d.depth = data[8];
            // IHDR bytes 9 to 12: colour type 3 (palette-indexed), then compression method, filter
            // method and interlace, all 0.
            EXPECT_EQ(std::string("\x03\x00\x00\x00", 4), data.substr(9, 4));
        } else if (type == "PLTE") {
            d.palette = data;
        } else if (type == "IDAT") {
            idat = data;
        } else if (type == "IEND") {
            EXPECT_EQ(0u, length);
            // IEND must be empty and must end the file, so no bytes may trail it.
            EXPECT_EQ(png.size(), at + 12);
        }
        at += 12 + length;
    }
    // Exactly one chunk of each kind in this order, so the encoder must put all image data in a
    // single IDAT.
    EXPECT_EQ((std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}), types);
    // Checks the two-byte zlib header the encoder writes before the deflate data.
    EXPECT_EQ(std::string("\x78\x01", 2), idat.substr(0, 2));
    // height * (width + 1) is the size of 8-bit rows, a filter byte plus one index per pixel;
    // 4-bit rows need less, and the real inflated length replaces it afterwards. A stream longer
    // than this buffer makes uncompress return something other than Z_OK.
    d.rows.resize(static_cast<size_t>(d.height) * (d.width + 1));
    uLongf size = static_cast<uLongf>(d.rows.size());
    EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(d.rows.data()), &size,
                               reinterpret_cast<const Bytef*>(idat.data()),
                               static_cast<uLong>(idat.size())));
    d.rows.resize(size);
    return d;
}

// The RGB bytes the PNG shows, rows top first.
std::string ShownPixels(const DecodedPng& d) {
    std::string rgb;
    // An 8-bit row holds one index per pixel; a 4-bit row holds two per byte, high nibble first,
    // so width 7 needs (7 + 1) / 2 = 4 bytes plus the filter byte.
    const size_t rowBytes = d.depth == 8 ? d.width + 1 : (d.width + 1) / 2 + 1;
    for (uint32_t y = 0; y < d.height; ++y) {
        // Rows are read as stored, so only filter type 0 (None) can decode correctly and any other
        // filter fails the test.
        EXPECT_EQ(0, d.rows[y * rowBytes]) << "filter of row " << y;
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t byte =
                static_cast<uint8_t>(d.rows[y * rowBytes + 1 + (d.depth == 8 ? x : x / 2)]);
            const int index = d.depth == 8 ? byte : (x % 2 ? byte & 0x0F : byte >> 4);
            // Each index selects three consecutive palette bytes, so the result is the RGB the
            // file displays.
            rgb += d.palette.substr(static_cast<size_t>(index) * 3, 3);
        }
    }
    return rgb;
}

void List(const std::string& name, const std::string& png, const DecodedPng& d,
          const std::string& rgb) {
    test::WriteBytes(test::ArtefactPath(kGroup, name + ".png"), png);
    // One check line per file: kind, file name, width, height, depth and number of palette
    // entries, plus the .rgb name when pixels are to be compared.
    std::vector<std::string> fields{"png",
                                    name + ".png",
                                    std::to_string(d.width),
                                    std::to_string(d.height),
                                    std::to_string(d.depth),
                                    std::to_string(d.palette.size() / 3)};
    // An empty rgb marks a lossy encoding, so only the PNG is written and no pixel comparison file
    // is listed.
    if (!rgb.empty()) {
        test::WriteBytes(test::ArtefactPath(kGroup, name + ".rgb"), rgb);
        fields.push_back(name + ".rgb");
    }
    test::AddCheck(kGroup, fields);
}

// GreyOf computes (77 R + 151 G + 28 B) / 256, truncated: pure red gives 255 * 77 / 256 = 76.7, so
// 76, and (10, 20, 30) gives 4630 / 256 = 18.
TEST(Grey, ValuesAndNearestLevels) {
    const struct {
        Rgb c;
        int grey;
    } greys[] = {{{255, 255, 255}, 255}, {{255, 0, 0}, 76}, {{0, 255, 0}, 150},
                 {{0, 0, 255}, 27},      {{0, 0, 0}, 0},    {{10, 20, 30}, 18}};
    for (size_t i = 0; i < std::size(greys); ++i) {
        // GreyOf takes bytes in pixel memory order, blue first.
        const uint8_t bgr[3] = {greys[i].c.blue, greys[i].c.green, greys[i].c.red};
        EXPECT_EQ(greys[i].grey, GreyOf(bgr)) << i;
    }
    // A value exactly midway between two levels goes to the lower one: 40 lies 12 from both 28 and
    // 52 and maps to 1, and 248 lies 7 from 241 and 255 and maps to 14.
    const int levels[][2] = {{0, 0},    {14, 0},   {15, 1},   {40, 1},  {41, 2},
                             {255, 15}, {248, 14}, {249, 15}, {100, 4}, {134, 7}};
    for (const auto& l : levels)
        EXPECT_EQ(l[1], NearestGreyLevel(static_cast<uint8_t>(l[0]))) << l[0];
    // Summing the increments gives levels 28, 52, 73 and so on up to 241 and 255 for indices 1 to
    // 15, so the steps narrow toward white.
    int level = 0;
    const int increments[] = {28, 24, 21, 19, 17, 16, 15, 15, 15, 15, 14, 14, 14, 14, 14};
    for (size_t i = 0; i < 15; ++i) {
        level += increments[i];
        EXPECT_EQ(level, kGreyLevels[i + 1]) << i;
    }
}

TEST(ColourPng, FewColoursAreReproducedExactly) {
    const PixelBuffer image = test::MakeImage(41, 23, [](int x, int y) {
        // i stays below 200 and its three digit groups pick red, green and blue independently, so
        // each i gives its own colour and at most 200 occur, few enough for the palette to hold
        // them exactly.
        const int i = (x / 3 + y * 5) % 200;
        return Rgb{static_cast<uint8_t>((i % 8) * 32), static_cast<uint8_t>((i / 8 % 8) * 32 + 24),
                   static_cast<uint8_t>((i / 64) * 64)};
    });
    const std::string png = ColourPng(image.View());
    const DecodedPng d = Decode(png);
    EXPECT_EQ(41u, d.width);
    EXPECT_EQ(23u, d.height);
    EXPECT_EQ(8, d.depth);
    // 768 bytes is 256 RGB entries, the full palette length even though fewer colours are used.
    EXPECT_EQ(768u, d.palette.size());
    const std::string expected = test::RgbBytes(image.View());
    EXPECT_EQ(expected, ShownPixels(d));
    List("colour-exact", png, d, expected);
}

TEST(ColourPng, ManyColoursComeClose) {
    // x, y and x ^ y vary independently, giving far more than 256 colours, so the palette result
    // can only come close.
    const PixelBuffer image = test::MakeImage(300, 200, [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 255 / 299), static_cast<uint8_t>(y * 255 / 199),
                   static_cast<uint8_t>((x ^ y) & 0xFF)};
    });
    const std::string png = ColourPng(image.View());
    const DecodedPng d = Decode(png);
    const std::string shown = ShownPixels(d), source = test::RgbBytes(image.View());
    ASSERT_EQ(source.size(), shown.size());
    double error = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        error += std::abs(static_cast<uint8_t>(shown[i]) - static_cast<uint8_t>(source[i]));
    // The mean absolute difference per channel byte must stay below 12 out of 255.
    EXPECT_LT(error / static_cast<double>(shown.size()), 12.0);
    List("colour-many", png, d, "");
}

TEST(GreyPng, OddWidthsLeaveTheLastLowNibbleZero) {
    // Widths 1, 7 and 33 leave half a byte spare at each row end; 8 fills its rows exactly.
    for (int width : {1, 7, 8, 33}) {
        SCOPED_TRACE(width);
        PixelBuffer image = test::MakeImage(width, 5, [](int x, int y) {
            return Rgb{static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 50),
                       static_cast<uint8_t>(255 - x * 9)};
        });
        const std::string before = test::RgbBytes(image.View());
        const std::string png = GreyPng(image.View());
        // The bitmap passed in must come back exactly as it was.
        EXPECT_EQ(before, test::RgbBytes(image.View())) << "GreyPng leaves the pixels alone";
        const DecodedPng d = Decode(png);
        EXPECT_EQ(4, d.depth);
        // 16 grey entries of three equal bytes, one per kGreyLevels value in order.
        ASSERT_EQ(48u, d.palette.size());
        for (size_t i = 0; i < 16; ++i)
            EXPECT_EQ(std::string(3, static_cast<char>(kGreyLevels[i])),
                      d.palette.substr(i * 3, 3));
        const size_t rowBytes = static_cast<size_t>(width + 1) / 2 + 1;
        ASSERT_EQ(rowBytes * 5, d.rows.size());
        // For an odd width the last byte's low nibble holds no pixel and must be zero.
        if (width % 2) {
            for (size_t y = 0; y < 5; ++y)
                EXPECT_EQ(0, d.rows[y * rowBytes + rowBytes - 1] & 0x0F);
        }
        std::string expected;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb c = test::PixelAt(image.View(), x, y);
                // The same weighting GreyOf applies, then mapped to the nearest of the 16 levels.
                const int grey = (c.red * 77 + c.green * 151 + c.blue * 28) / 256;
                expected += std::string(
                    3,
                    static_cast<char>(kGreyLevels[NearestGreyLevel(static_cast<uint8_t>(grey))]));
            }
        EXPECT_EQ(expected, ShownPixels(d));
        List("grey-" + std::to_string(width), png, d, expected);
    }
}

// True when the first three bytes of every 4-byte pixel are equal; the fourth byte is not looked
// at.
bool IsGrey(ConstPixels p) {
    for (size_t b = 0; b < p.ByteSize(); b += 4)
        if (p.bits[b] != p.bits[b + 1] || p.bits[b] != p.bits[b + 2]) return false;
    return true;
}

TEST(PngText, FormatsChooseColourOrGrey) {
    // 256 x 256 noise: its colour PNG is above 51200 bytes and its grey PNG smaller.
    uint32_t seed = 1;
    // A linear congruential generator captured by reference, so each pixel advances the same seed
    // and the noise follows MakeImage's top-down, left-to-right call order.
    const auto noise = [&](int, int) {
        seed = seed * 1664525u + 1013904223u;
        return Rgb{static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
                   static_cast<uint8_t>(seed >> 8)};
    };
    const PixelBuffer noisy = test::MakeImage(256, 256, noise);
    const size_t colourSize = ColourPng(noisy.View()).size();
    const size_t greySize = GreyPng(noisy.View()).size();
    // These bounds are what the format cases below rely on.
    ASSERT_GT(colourSize, 51200u);
    ASSERT_LT(colourSize, 307200u);
    ASSERT_LT(greySize, colourSize);
    const PixelBuffer small = test::MakeImage(64, 48, test::ScreenLike);
    // Format 1 gives grey for both pictures and format 2 gives grey only for the noisy one; every
    // other number tried, including 0, 6 and -1, gives 8-bit colour.
    const struct {
        const PixelBuffer* image;
        int format;
        int depth;
    } cases[] = {
        {&noisy, 1, 4}, {&noisy, 2, 4}, {&noisy, 3, 8},  {&noisy, 4, 8}, {&noisy, 5, 8},
        {&noisy, 0, 8}, {&noisy, 6, 8}, {&noisy, -1, 8}, {&small, 1, 4}, {&small, 2, 8},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A fresh copy per case, since PngText may turn the bitmap grey and the next case needs
        // the original noise.
        PixelBuffer image = *cases[i].image;
        const std::string png = PngText(image.View(), cases[i].format);
        const DecodedPng d = Decode(png);
        EXPECT_EQ(cases[i].depth, d.depth);
        // When PngText sends grey it also turns the bitmap grey, and when it sends colour it
        // leaves the bitmap in colour.
        EXPECT_EQ(cases[i].depth == 4, IsGrey(image.View())) << "the bitmap shows what was sent";
        if (cases[i].depth == 4) {
            EXPECT_EQ(test::RgbBytes(image.View()).size(), ShownPixels(d).size());
        }
        List("format-" + std::to_string(i), png, d, "");
    }
    PixelBuffer none;
    // An empty bitmap gives an empty string from all three encoders instead of a file.
    EXPECT_EQ("", PngText(none.View(), 1));
    EXPECT_EQ("", ColourPng(ConstPixels{}));
    EXPECT_EQ("", GreyPng(ConstPixels{}));
}

TEST(PngText, GreyFallbackLeavesTheBitmapGreyAndEqualToThePng) {
    // A red-green gradient with fixed blue, so a grey conversion shows plainly in the bitmap.
    PixelBuffer image = test::MakeImage(90, 70, [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 3), 77};
    });
    const std::string png = PngText(image.View(), 1);
    const DecodedPng d = Decode(png);
    std::string levels;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const Rgb c = test::PixelAt(image.View(), x, y);
            ASSERT_TRUE(c.red == c.green && c.green == c.blue);
            // With all channels equal, red alone is the grey value, and its nearest level is what
            // the PNG must display.
            levels += std::string(3, static_cast<char>(kGreyLevels[NearestGreyLevel(c.red)]));
        }
    EXPECT_EQ(levels, ShownPixels(d));
    List("grey-fallback", png, d, levels);
}

} // namespace
} // namespace qv
