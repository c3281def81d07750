// Glyph buttons: the glyph left of the caption with four pixels between them, the pair centred
// on the face, shifted by the press, grey when disabled; the kinds' click behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framework/win/Buttons.h"
#include "tests/framework/win/FormTestSupport.h"

namespace {

struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1; // inclusive; right < 0: empty
    void Add(int x, int y) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    bool Empty() const { return right < 0; }
};

// Paints a 75 x 25 button face into a 32-bit bitmap and returns its pixels (0x00RRGGBB).
std::vector<std::uint32_t> PaintButton(const std::string& caption, fw::TGlyphKind glyph,
                                       UINT state) {
    const int width = 75, height = 25;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    fw::TFont font(fw::TFontDesign{"MS Sans Serif", 8});
    RECT rect{0, 0, width, height};
    fw::TBitBtn::Paint(dc, rect, caption, fw::GlyphPixels(glyph), font.Handle(), state);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> result(pixels, pixels + width * height);
    for (auto& pixel : result)
        pixel &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return result;
}

std::uint32_t Rgb(COLORREF colour) {
    return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

// Where pixels of one colour lie, inside the frame (two pixels in from every edge).
Box Find(const std::vector<std::uint32_t>& pixels, std::uint32_t colour, int minX = 2) {
    Box box;
    for (int y = 2; y < 23; ++y)
        for (int x = minX; x < 73; ++x)
            if (pixels[static_cast<size_t>(y * 75 + x)] == colour) box.Add(x, y);
    return box;
}

constexpr std::uint32_t OkGreen = 0x00AA00;

TEST(BitBtn, GlyphLeftOfCaptionCentredAsOneGroup) {
    auto pixels = PaintButton("OK", fw::TGlyphKind::Ok, 0);
    Box glyph = Find(pixels, OkGreen);
    ASSERT_FALSE(glyph.Empty());
    Box text = Find(pixels, Rgb(GetSysColor(COLOR_BTNTEXT)), glyph.right + 1);
    ASSERT_FALSE(text.Empty());
    EXPECT_GE(text.left - glyph.right - 1, 4); // the gap (glyph pixels may not reach its edge)
    EXPECT_LE(text.left - glyph.right - 1, 8);
    // Centred: the group's margins left and right differ by at most a few pixels (the glyph's
    // transparent border and the text's side bearings).
    int leftMargin = glyph.left, rightMargin = 74 - text.right;
    EXPECT_LE(std::abs(leftMargin - rightMargin), 4) << leftMargin << " " << rightMargin;
    // Vertically centred.
    EXPECT_LE(std::abs(glyph.top - (24 - glyph.bottom)), 3);
}

TEST(BitBtn, PressMovesTheFaceContentByOnePixel) {
    Box up = Find(PaintButton("OK", fw::TGlyphKind::Ok, 0), OkGreen);
    Box down = Find(PaintButton("OK", fw::TGlyphKind::Ok, ODS_SELECTED), OkGreen);
    EXPECT_EQ(up.left + 1, down.left);
    EXPECT_EQ(up.top + 1, down.top);
}

TEST(BitBtn, DisabledShowsTheGlyphGrey) {
    auto pixels = PaintButton("OK", fw::TGlyphKind::Ok, ODS_DISABLED);
    EXPECT_TRUE(Find(pixels, OkGreen).Empty());
    Box enabledGlyph = Find(PaintButton("OK", fw::TGlyphKind::Ok, 0), OkGreen);
    Box grey = Find(pixels, Rgb(GetSysColor(COLOR_BTNSHADOW)));
    ASSERT_FALSE(grey.Empty());
    EXPECT_LE(grey.left, enabledGlyph.left);
}

TEST(BitBtn, KindsActOnTheirForm) {
    fw::TForm owner(nullptr, fwtest::Design("TBitBtnOwner", fw::TBorderStyle::Single, 300, 200));
    owner.Show();
    auto* dialog =
        new fw::TForm(&owner, fwtest::Design("TBitBtnDialog", fw::TBorderStyle::Dialog, 200, 100));
    auto* close =
        new fw::TBitBtn(dialog, dialog, {10, 60, 75, 25}, "&Close", fw::TBitBtnKind::bkClose);
    auto* help =
        new fw::TBitBtn(dialog, dialog, {100, 60, 75, 25}, "Help", fw::TBitBtnKind::bkHelp);
    int helpClicks = 0;
    help->OnClick = [&] { ++helpClicks; };
    fwtest::RunSoon([&] {
        fwtest::Click(help->Handle());  // only its OnClick
        fwtest::Click(close->Handle()); // closes the form
    });
    EXPECT_EQ(fw::mrCancel, dialog->ShowModal());
    EXPECT_EQ(1, helpClicks);
}

} // namespace
