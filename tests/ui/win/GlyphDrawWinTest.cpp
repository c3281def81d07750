// The glyph resources in this program and in Quorvane.exe, and drawing them blended.
#include "crashreport/ui/GlyphResource.h"
#include "crashreport/ui/win/GlyphDraw.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

struct TGlyphName {
    const char* name;
    int size;
};

const TGlyphName kGlyphs[] = {
    {"BVISEND", 16},     {"BVISAVE", 16},    {"BVIPRINT", 16},  {"BVISHOW", 16},
    {"BVICONTINUE", 16}, {"BVIRESTART", 16}, {"BVICLOSE", 16},  {"BVICANTCONTINUE", 16},
    {"BVIBIG", 32},      {"BVIPLWAIT", 32},  {"BVISEND32", 32},
};

// A null module makes FindResourceA search the executable that started the process, which is the
// test program itself; where only labels the failure messages. An ASSERT failure inside the loop
// returns from this helper, so the remaining glyphs go unchecked.
void ExpectAllGlyphs(HMODULE module, const char* where) {
    for (size_t i = 0; i < std::size(kGlyphs); ++i) {
        const TGlyphName& g = kGlyphs[i];
        // Resource type 2 is the standard bitmap type. Looking the resource up directly, apart
        // from FindGlyph, separates a missing resource from a FindGlyph failure.
        HRSRC resource = FindResourceA(module, g.name, MAKEINTRESOURCEA(2));
        ASSERT_TRUE(resource) << where << " case " << i << " " << g.name;
        // The raw byte count must equal what GlyphResourceSize gives for the side length, so a
        // resource with the wrong dimension or pixel format fails here.
        EXPECT_EQ(GlyphResourceSize(g.size), SizeofResource(module, resource))
            << where << " case " << i;
        const auto glyph = FindGlyph(module, g.name, g.size);
        ASSERT_TRUE(glyph) << where << " case " << i;
        // Of the other size it is ignored.
        EXPECT_FALSE(FindGlyph(module, g.name, g.size == 16 ? 32 : 16)) << where << " case " << i;
        // Anti-aliased on a transparent ground: the corner is clear, some pixels are partly
        // covered, some fully.
        EXPECT_EQ(0u, glyph->At(0, 0) >> 24) << where << " case " << i;
        // The thresholds scale with size: a 16 px glyph needs more than 8 partly covered pixels
        // and more than 32 fully covered ones; a 32 px glyph needs more than 16 and more than 128.
        int partly = 0, fully = 0;
        for (int y = 0; y < g.size; ++y)
            for (int x = 0; x < g.size; ++x) {
                // The top byte of each pixel is its alpha.
                const uint32_t alpha = glyph->At(x, y) >> 24;
                partly += alpha > 0 && alpha < 255;
                fully += alpha == 255;
            }
        EXPECT_GT(partly, g.size / 2) << where << " case " << i;
        EXPECT_GT(fully, g.size * g.size / 8) << where << " case " << i;
    }
    // Names are found without regard to case, as the dialog asks for "bviSend".
    EXPECT_TRUE(FindGlyph(module, "bviCantContinue", 16)) << where;
    // An unknown name, an empty name and a null name each yield nothing rather than an error.
    EXPECT_FALSE(FindGlyph(module, "BVINONE", 16)) << where;
    EXPECT_FALSE(FindGlyph(module, "", 16)) << where;
    EXPECT_FALSE(FindGlyph(module, nullptr, 16)) << where;
}

TEST(GlyphDrawWin, ThisProgramCarriesEveryGlyph) {
    ExpectAllGlyphs(nullptr, "test program");
}

TEST(GlyphDrawWin, QuorvaneCarriesEveryGlyph) {
    const std::string path = QV_BINARY_DIR "/Quorvane.exe";
    // LOAD_LIBRARY_AS_DATAFILE maps the executable only to reach its resources, without running
    // any of its code.
    HMODULE quorvane = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(quorvane) << path;
    ExpectAllGlyphs(quorvane, "Quorvane.exe");
    FreeLibrary(quorvane);
}

// Drawn into a DIB section: every pixel is the blend of the resource's pixel over the
// background, computed here from the resource bytes.
TEST(GlyphDrawWin, DrawBlendsOverTheBackground) {
    const COLORREF grounds[] = {RGB(240, 240, 240), RGB(0, 0, 0), RGB(12, 200, 99)};
    for (size_t i = 0; i < std::size(grounds); ++i) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        // The negative height makes the DIB top-down, so row y starts at y * 40. A 32 px glyph
        // drawn at (4, 3) fits within 40 x 40.
        info.bmiHeader.biWidth = 40;
        info.bmiHeader.biHeight = -40;
        info.bmiHeader.biPlanes = 1;
        // At 32 bits per pixel, each pixel read as a uint32_t is 0x..RRGGBB, the layout that
        // ground is built in below.
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_TRUE(bitmap && bits);
        HGDIOBJ old = SelectObject(dc, bitmap);
        ASSERT_TRUE(DrawGlyph(dc, 4, 3, nullptr, "BVIBIG", 32, grounds[i])) << "case " << i;
        EXPECT_FALSE(DrawGlyph(dc, 4, 3, nullptr, "BVIBIG", 16, grounds[i])) << "case " << i;
        // GDI may batch drawing, so it is flushed before bits is read directly.
        GdiFlush();
        const auto glyph = FindGlyph(nullptr, "BVIBIG", 32);
        ASSERT_TRUE(glyph);
        const auto* pixels = static_cast<const uint32_t*>(bits);
        // A COLORREF stores red in the low byte, so the channels are reordered to match the DIB
        // pixel layout.
        const uint32_t ground = static_cast<uint32_t>(GetRValue(grounds[i])) << 16 |
                                static_cast<uint32_t>(GetGValue(grounds[i])) << 8 |
                                GetBValue(grounds[i]);
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t pixel = glyph->At(x, y);
                uint32_t expected = 0;
                for (int shift : {0, 8, 16}) {
                    // l runs from 1 to 256. At alpha 255, l is 256 and the result is exactly the
                    // resource channel c. At alpha 127, l is 128, giving (g*128 + c*128)/256, the
                    // plain average.
                    const uint32_t l = (pixel >> 24) + 1;
                    expected |=
                        ((((ground >> shift) & 0xFF) * (256 - l) + ((pixel >> shift) & 0xFF) * l) /
                         256)
                        << shift;
                }
                // The pixel for glyph (x, y) sits at DIB (x+4, y+3). The high byte is masked off
                // because only colour is compared.
                wrong += (pixels[(y + 3) * 40 + x + 4] & 0xFFFFFF) != expected;
            }
        EXPECT_EQ(0, wrong) << "case " << i;
        // Transparent pixels show the background exactly.
        EXPECT_EQ(ground, pixels[3 * 40 + 4] & 0xFFFFFF) << "case " << i;
        // The original bitmap is selected back first, because a bitmap still selected into a DC
        // cannot be deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
}

} // namespace
} // namespace qv
