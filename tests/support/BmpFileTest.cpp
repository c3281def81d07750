// BMP files: the layout the writer produces, files made by other encoders (Pillow and
// ImageMagick, with the pixels Pillow decodes), run-length data built by hand, and files that
// must be refused.
#include "support/BmpFile.h"
#include "tests/support/Artefacts.h"
#include "tests/support/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv {
namespace {

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// A BMP with a 40-byte header and a colour table of 4-byte entries.
std::string MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                    const std::vector<Rgb>& palette, const std::string& data) {
    std::string f = "BM";
    const uint32_t offset = 54 + static_cast<uint32_t>(palette.size()) * 4;
    Put32(f, offset + static_cast<uint32_t>(data.size()));
    Put32(f, 0);
    Put32(f, offset);
    Put32(f, 40);
    Put32(f, static_cast<uint32_t>(width));
    Put32(f, static_cast<uint32_t>(height));
    Put16(f, 1);
    Put16(f, bits);
    Put32(f, compression);
    Put32(f, static_cast<uint32_t>(data.size()));
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, static_cast<uint32_t>(palette.size()));
    Put32(f, 0);
    for (const Rgb& c : palette) {
        f += static_cast<char>(c.blue);
        f += static_cast<char>(c.green);
        f += static_cast<char>(c.red);
        f += '\0';
    }
    return f + data;
}

const Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

std::vector<Rgb> TopDown(ConstPixels p) {
    std::vector<Rgb> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.push_back(test::PixelAt(p, x, y));
    return out;
}

TEST(BmpText, HeadersAndPixelsAsStored) {
    const PixelBuffer image = test::MakeImage(3, 2, [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 80), static_cast<uint8_t>(y * 200), 7};
    });
    const std::string f = BmpText(image.View());
    ASSERT_EQ(54u + 24u, f.size());
    EXPECT_EQ("BM", f.substr(0, 2));
    EXPECT_EQ(78u, Le(f, 2, 4));
    EXPECT_EQ(0u, Le(f, 6, 4));
    EXPECT_EQ(54u, Le(f, 10, 4));
    const uint32_t info[][2] = {{14, 40}, {18, 3}, {22, 2}, {30, 0}, {34, 24},
                                {38, 0},  {42, 0}, {46, 0}, {50, 0}};
    for (const auto& field : info)
        EXPECT_EQ(field[1], Le(f, field[0], 4)) << field[0];
    EXPECT_EQ(1u, Le(f, 26, 2));
    EXPECT_EQ(32u, Le(f, 28, 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.View().bits), 24), f.substr(54));
    EXPECT_EQ("", BmpText(ConstPixels{}));

    PixelBuffer back;
    ASSERT_TRUE(DecodeBmp(f, back));
    EXPECT_EQ(TopDown(image.View()), TopDown(back.View()));
}

TEST(DecodeBmp, FilesOfOtherEncoders) {
    const char* names[] = {"pil-rgb24", "pil-p8",    "pil-1bit",  "pil-rgba32",
                           "im-rle8",   "im-rgb565", "im-rgb555", "im-argb32-v5",
                           "im-4bit",   "im-core8",  "im-core24"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = std::string(QV_SOURCE_DIR) + "/tests/support/data/bmp/" + name;
        const std::string file = test::ReadBytes(base + ".bmp");
        ASSERT_FALSE(file.empty());
        PixelBuffer image;
        ASSERT_TRUE(DecodeBmp(file, image));
        EXPECT_EQ(13, image.Width());
        EXPECT_EQ(7, image.Height());
        EXPECT_EQ(test::ReadBytes(base + ".rgb"), test::RgbBytes(image.View()));
        for (int y = 0; y < 7; ++y)
            EXPECT_EQ(0, image.View().TopRow(y)[3]) << y;
    }
}

TEST(DecodeBmp, RunLengthAndTopDownByHand) {
    const std::vector<Rgb> palette{kBlack, kRed, kGreen, kBlue};
    const struct {
        std::string file;
        int width, height;
        std::vector<Rgb> pixels; // top row first
    } cases[] = {
        // RLE4, bottom row first: a run of 1,2,1,2; three literal pixels 3,1,2 and a run of 3;
        // a move 2 to the right, a run of 1,1 and the end of the bitmap.
        {MakeBmp(4, 3, 4, 2, palette,
                 std::string("\x04\x12\x00\x00"
                             "\x00\x03\x31\x20\x01\x30\x00\x00"
                             "\x00\x02\x02\x00\x02\x11\x00\x01",
                             20)),
         4,
         3,
         {kBlack, kBlack, kRed, kRed, kBlue, kRed, kGreen, kBlue, kRed, kGreen, kRed, kGreen}},
        // RLE8: a run of two 2s, a move one row up, a 3, the end of the bitmap.
        {MakeBmp(3, 2, 8, 1, palette, std::string("\x02\x02\x00\x02\x00\x01\x01\x03\x00\x01", 10)),
         3,
         2,
         {kBlack, kBlack, kBlue, kGreen, kGreen, kBlack}},
        // RLE8 literal of odd length with its pad byte, then a run; index 9 is outside the table.
        {MakeBmp(5, 1, 8, 1, palette,
                 std::string("\x00\x03\x01\x02\x03\x00\x01\x01\x01\x09\x00\x01", 12)),
         5,
         1,
         {kRed, kGreen, kBlue, kRed, kBlack}},
        // Runs longer than the row are cut at its end; rows beyond the top are ignored.
        {MakeBmp(2, 1, 8, 1, palette, std::string("\x05\x01\x00\x00\x03\x02\x00\x01", 8)),
         2,
         1,
         {kRed, kRed}},
        // Top-down 24 bits: the first row in the file is the top row; rows padded to 4 bytes.
        {MakeBmp(2, -2, 24, 0, {},
                 std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00"
                             "\xFF\x00\x00\x00\x00\x00\x00\x00",
                             16)),
         2,
         2,
         {kRed, kGreen, kBlue, kBlack}},
        // 8 bits with a short colour table: indices beyond it are black.
        {MakeBmp(3, 1, 8, 0, {kRed, kGreen}, std::string("\x01\x00\x02\x00", 4)),
         3,
         1,
         {kGreen, kRed, kBlack}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        PixelBuffer image;
        ASSERT_TRUE(DecodeBmp(cases[i].file, image));
        EXPECT_EQ(cases[i].width, image.Width());
        EXPECT_EQ(cases[i].height, image.Height());
        EXPECT_EQ(cases[i].pixels, TopDown(image.View()));
    }
}

std::string Patched(std::string f, size_t at, uint32_t v, int bytes) {
    std::string le;
    for (int i = 0; i < bytes; ++i)
        le += static_cast<char>(v >> (8 * i));
    return f.substr(0, at) + le + f.substr(at + le.size());
}

TEST(DecodeBmp, RefusesDamagedAndHostileFiles) {
    const std::string good = MakeBmp(4, 2, 24, 0, {}, std::string(24, '\x40'));
    PixelBuffer check;
    ASSERT_TRUE(DecodeBmp(good, check));
    const std::string rle = MakeBmp(4, 2, 8, 1, {kRed}, std::string("\x04\x00\x00\x01", 4));
    ASSERT_TRUE(DecodeBmp(rle, check));
    const std::string bitfields = MakeBmp(1, 1, 24, 3, {}, std::string(16, '\0'));
    const std::string cases[] = {
        "",
        "BM",
        good.substr(0, 53),
        good.substr(0, good.size() - 1), // last row cut short
        "XM" + good.substr(2),           // not a BMP
        Patched(good, 14, 64, 4),        // unknown header size
        Patched(good, 26, 2, 2),         // two planes
        Patched(good, 28, 2, 2),         // 2 bits per pixel
        Patched(good, 30, 4, 4),         // JPEG inside
        Patched(good, 18, 0, 4),         // no width
        Patched(good, 22, 0, 4),         // no height
        Patched(good, 18, static_cast<uint32_t>(-4), 4),
        Patched(good, 22, 0x80000000u, 4),                  // height INT_MIN
        Patched(Patched(good, 18, 70000, 4), 22, 70000, 4), // beyond kMaxPixels
        Patched(good, 10, 1000, 4),                         // data offset beyond the file
        Patched(good, 10, 20, 4),                           // data inside the headers
        Patched(good, 18, 1000, 4),                         // rows far longer than the file
        Patched(rle, 22, static_cast<uint32_t>(-2), 4),     // run-length data cannot be top-down
        Patched(rle, 18, 8000, 4),                          // 16000 pixels from 4 bytes of runs
        Patched(rle, 46, 300, 4).substr(0, 60),             // colour table beyond the file
        bitfields,                                          // bit fields need 16 or 32 bits
        Patched(good, 28, 4, 2).substr(0, 54),              // 4 bits: colour table missing
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        PixelBuffer image;
        EXPECT_FALSE(DecodeBmp(cases[i], image));
        EXPECT_TRUE(image.Empty());
    }
}

} // namespace
} // namespace qv
