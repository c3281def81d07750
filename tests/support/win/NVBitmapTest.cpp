// The DIB-section bitmap: its header and device context, drawing, BMP and PNG files, loading
// and zooming.
#include "support/BmpFile.h"
#include "support/Png.h"
#include "support/win/NVBitmap.h"
#include "tests/support/Artefacts.h"
#include "tests/support/PixelTestUtil.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace qv {
namespace {

// Shared with the other Win32 tests, so their artefacts and checker entries end up together.
const char kGroup[] = "win32";

// GDI fill through the bitmap's own device context; right and bottom are exclusive. The brush is
// deleted after each call.
void Fill(const INVBitmapPtr& bitmap, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(bitmap->DC(), &r, brush);
    DeleteObject(brush);
}

// Reads a pixel from the bitmap's memory with y counted from the top.
Rgb At(const INVBitmapPtr& bitmap, int x, int y) {
    return test::PixelAt(bitmap->Bits(), x, y);
}

TEST(NVBitmap, HeaderDeviceContextAndZeroPixels) {
    INVBitmapPtr bitmap = CreateNVBitmap(3, 2);
    ASSERT_TRUE(bitmap);
    const BITMAPINFOHEADER& info = bitmap->Info();
    EXPECT_EQ(40u, info.biSize);
    EXPECT_EQ(3, info.biWidth);
    // A positive height in the header means the rows are stored bottom up; biSizeImage is 3 * 2
    // pixels at 4 bytes each, 24.
    EXPECT_EQ(2, info.biHeight);
    EXPECT_EQ(1, info.biPlanes);
    EXPECT_EQ(32, info.biBitCount);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), info.biCompression);
    EXPECT_EQ(24u, info.biSizeImage);
    EXPECT_EQ(0, std::memcmp(&info, BitmapInfoHeader(3, 2).data(), 40));
    // The bitmap must already be selected into its device context so GDI calls draw straight into
    // the pixels.
    EXPECT_EQ(bitmap->Handle(), GetCurrentObject(bitmap->DC(), OBJ_BITMAP));
    const Pixels p = bitmap->Bits();
    for (size_t b = 0; b < p.ByteSize(); ++b)
        EXPECT_EQ(0, p.bits[b]) << b;
    // A zero width, a negative height and a size too large to allocate are all refused.
    EXPECT_FALSE(CreateNVBitmap(0, 5));
    EXPECT_FALSE(CreateNVBitmap(5, -1));
    EXPECT_FALSE(CreateNVBitmap(100000, 100000));
}

TEST(NVBitmap, GdiDrawingReachesThePixelsAndDrawCopiesThem) {
    INVBitmapPtr source = CreateNVBitmap(4, 3);
    INVBitmapPtr target = CreateNVBitmap(10, 8);
    ASSERT_TRUE(source && target);
    Fill(source, {0, 0, 4, 3}, RGB(255, 0, 0));
    Fill(source, {0, 0, 1, 1}, RGB(0, 0, 255)); // top-left corner
    // The blue corner read at (0, 0) shows that row 0 of Bits is the top row despite the bottom-up
    // storage.
    EXPECT_EQ((Rgb{0, 0, 255}), At(source, 0, 0));
    EXPECT_EQ((Rgb{255, 0, 0}), At(source, 3, 2));
    // A width and height of 0 draw at natural size, so the 4 x 3 source covers target x 2..5, y
    // 1..3; (5, 3) is its bottom-right red pixel, and (6, 3) keeps the target's zeroed black.
    EXPECT_TRUE(source->Draw(target->DC(), 2, 1, 0, 0));
    EXPECT_EQ((Rgb{0, 0, 255}), At(target, 2, 1));
    EXPECT_EQ((Rgb{255, 0, 0}), At(target, 5, 3));
    EXPECT_EQ((Rgb{0, 0, 0}), At(target, 6, 3));
    // At 8 x 6 from the origin, target (7, 5) comes from source (3, 2), which is red.
    EXPECT_TRUE(source->Draw(target->DC(), 0, 0, 8, 6)); // stretched twice as big
    EXPECT_EQ((Rgb{255, 0, 0}), At(target, 7, 5));
}

TEST(NVBitmap, BmpFilesRoundTripAndFailuresLeaveNoFile) {
    INVBitmapPtr bitmap = CreateNVBitmap(5, 4);
    ASSERT_TRUE(bitmap);
    Fill(bitmap, {0, 0, 5, 4}, RGB(10, 200, 30));
    Fill(bitmap, {1, 1, 3, 2}, RGB(250, 40, 90));
    const std::string text = bitmap->AsBmpText();
    EXPECT_EQ(BmpText(bitmap->Bits()), text);
    // A 54-byte header followed by 5 * 4 pixels at 4 bytes each, 80 bytes.
    EXPECT_EQ(54u + 80u, text.size());
    const std::string file = test::ArtefactPath(kGroup, "roundtrip.bmp");
    ASSERT_TRUE(bitmap->SaveBmp(file));
    EXPECT_EQ(text, test::ReadBytes(file));
    INVBitmapPtr loaded = LoadBmpFile(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(test::RgbBytes(bitmap->Bits()), test::RgbBytes(loaded->Bits()));

    const std::string missing = test::ArtefactPath(kGroup, "no-such-folder/x.bmp");
    // A save into a missing folder fails without leaving a partial file behind.
    EXPECT_FALSE(bitmap->SaveBmp(missing));
    EXPECT_FALSE(test::Exists(missing));
    EXPECT_FALSE(LoadBmpFile(test::ArtefactPath(kGroup, "missing.bmp")));
    test::WriteBytes(test::ArtefactPath(kGroup, "garbage.bmp"), "BM not really a bitmap");
    EXPECT_FALSE(LoadBmpFile(test::ArtefactPath(kGroup, "garbage.bmp")));

    // A bitmap saved by another editor in RLE8 form, compared with its raw RGB bytes stored next
    // to it.
    const std::string fixture = std::string(QV_SOURCE_DIR) + "/tests/support/data/bmp/im-rle8";
    INVBitmapPtr editorFile = LoadBmpFile(fixture + ".bmp");
    ASSERT_TRUE(editorFile);
    EXPECT_EQ(test::ReadBytes(fixture + ".rgb"), test::RgbBytes(editorFile->Bits()));
}

TEST(NVBitmap, GreyPngLeavesTheBitmapGreyWhenDrawn) {
    INVBitmapPtr bitmap = CreateNVBitmap(31, 17);
    ASSERT_TRUE(bitmap);
    Fill(bitmap, {0, 0, 31, 17}, RGB(200, 30, 60));
    Fill(bitmap, {5, 5, 20, 12}, RGB(20, 180, 250));
    const std::string file = test::ArtefactPath(kGroup, "grey.png");
    // Saving with mode 1 also leaves the bitmap's own pixels grey, as the drawn copy below shows.
    ASSERT_TRUE(bitmap->SavePng(file, 1));
    INVBitmapPtr shown = CreateNVBitmap(31, 17);
    ASSERT_TRUE(shown && bitmap->Draw(shown->DC(), 0, 0, 0, 0));
    std::string levels;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 31; ++x) {
            const Rgb c = At(shown, x, y);
            ASSERT_TRUE(c.red == c.green && c.green == c.blue) << x << "," << y;
            // Each grey is mapped to its nearest palette level and written as three equal bytes,
            // the RGB form the checker compares with the decoded PNG.
            levels += std::string(3, static_cast<char>(kGreyLevels[NearestGreyLevel(c.red)]));
        }
    EXPECT_EQ(84, At(shown, 0, 0).red); // (200 * 77 + 30 * 151 + 60 * 28) / 256
    test::WriteBytes(test::ArtefactPath(kGroup, "grey.rgb"), levels);
    test::AddCheck(kGroup, {"png", "grey.png", "31", "17", "4", "16", "grey.rgb"});

    INVBitmapPtr colour = CreateNVBitmap(31, 17);
    Fill(colour, {0, 0, 31, 17}, RGB(200, 30, 60));
    // A failed save with mode 0 leaves the colour pixels as they were.
    EXPECT_FALSE(colour->SavePng(test::ArtefactPath(kGroup, "no-such-folder/x.png"), 0));
    EXPECT_EQ((Rgb{200, 30, 60}), At(colour, 3, 3));
}

TEST(NVBitmap, ZoomFitsTheBox) {
    INVBitmapPtr bitmap = CreateNVBitmap(200, 100);
    ASSERT_TRUE(bitmap);
    Fill(bitmap, {0, 0, 200, 100}, RGB(0, 128, 255));
    // A 200 x 100 image in a 100 x 100 box fills the width and keeps its 2:1 aspect, giving 100 x
    // 50; zooming up to a 1000-wide box gives 1000 x 500.
    INVBitmapPtr zoomed = bitmap->Zoom(100, 100);
    ASSERT_TRUE(zoomed);
    EXPECT_EQ(100, zoomed->Width());
    EXPECT_EQ(50, zoomed->Height());
    const Rgb c = At(zoomed, 50, 25);
    // The resampling may shift a uniform colour by a little per pass, hence the tolerance of 2.
    EXPECT_NEAR(0, c.red, 2);
    EXPECT_NEAR(128, c.green, 2);
    EXPECT_NEAR(255, c.blue, 2);
    EXPECT_FALSE(bitmap->Zoom(0, 100));
    INVBitmapPtr larger = bitmap->Zoom(1000, 1000);
    ASSERT_TRUE(larger);
    EXPECT_EQ(1000, larger->Width());
    EXPECT_EQ(500, larger->Height());
}

} // namespace
} // namespace qv
