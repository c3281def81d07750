/*
 * Draws TBitBtn as an owner-drawn push button. BS_OWNERDRAW makes the parent's WM_DRAWITEM reach
 * DrawItem, which picks the glyph for the kind and passes everything to the static Paint. Paint
 * measures the caption, centres glyph and caption as one group, and sets the glyph's opaque pixels
 * one by one. The kind also acts outside painting: bkOK sets ModalResult and becomes the form's
 * default button at construction, and bkClose closes the form before the base class's Click runs.
 */
#include "framework/win/Buttons.h"

#include <algorithm>

#include "framework/win/Forms.h"

namespace fw {
namespace {

constexpr int GlyphSpacing = 4; // pixels between glyph and caption

// bkOK, and any value outside the listed cases, maps to the OK glyph.
TGlyphKind GlyphOf(TBitBtnKind kind) {
    switch (kind) {
    case TBitBtnKind::bkClose:
        return TGlyphKind::Close;
    case TBitBtnKind::bkHelp:
        return TGlyphKind::Help;
    case TBitBtnKind::bkOK:
        break;
    }
    return TGlyphKind::Ok;
}

// The alpha byte is dropped, since COLORREF has none. For example, 0xFF00AA00 becomes RGB(0, 0xAA,
// 0).
COLORREF ToColorRef(std::uint32_t argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

void DrawGlyph(HDC dc, int left, int top, const TGlyphPixels& glyph) {
    for (int y = 0; y < GlyphSize; ++y)
        for (int x = 0; x < GlyphSize; ++x) {
            std::uint32_t pixel = glyph[static_cast<size_t>(y * GlyphSize + x)];
            // Transparent pixels are skipped so the button face shows through; this takes at most
            // 256 SetPixelV calls.
            if (pixel >> 24) SetPixelV(dc, left + x, top + y, ToColorRef(pixel));
        }
}

std::uint32_t ArgbOf(COLORREF colour) {
    return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

} // namespace

TBitBtn::TBitBtn(TComponent* owner, TWinControl* parent, const TBounds& bounds,
                 const std::string& caption, TBitBtnKind kind)
    : TButton(owner, parent, bounds, caption, BS_OWNERDRAW), kind_(kind) {
    if (kind_ == TBitBtnKind::bkOK) {
        ModalResult = mrOk;
        // With no parent form, the button gets ModalResult but is registered as no form's default
        // button.
        if (TForm* form = ParentForm(this)) form->SetDefaultButton(this);
    }
}

void TBitBtn::Click() {
    if (kind_ == TBitBtnKind::bkClose)
        if (TForm* form = ParentForm(this)) form->Close();
    TButton::Click();
}

// Returning true makes the parent's WndProc answer TRUE and skip default drawing; the caption is
// read afresh on every paint.
bool TBitBtn::DrawItem(const DRAWITEMSTRUCT& item) {
    std::string caption = Caption();
    Paint(item.hDC, item.rcItem, caption, GlyphPixels(GlyphOf(kind_)), Font().Handle(),
          item.itemState);
    return true;
}

void TBitBtn::Paint(HDC dc, const RECT& rect, const std::string& caption, const TGlyphPixels& glyph,
                    HFONT font, UINT state) {
    bool pushed = (state & ODS_SELECTED) != 0;
    bool focused = (state & ODS_FOCUS) != 0;
    bool disabled = (state & ODS_DISABLED) != 0;
    RECT face = rect;
    if (focused) {
        // The dark outer line of the button that Enter would press.
        FrameRect(dc, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        InflateRect(&face, -1, -1);
    }
    DrawFrameControl(dc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));

    HGDIOBJ oldFont = SelectObject(dc, font);
    UINT textFormat = DT_SINGLELINE | ((state & ODS_NOACCEL) ? DT_HIDEPREFIX : 0);
    RECT textSize{0, 0, 0, 0};
    // DT_CALCRECT only measures; because the rectangle starts at 0,0, right and bottom are the
    // text's width and height.
    DrawTextA(dc, caption.c_str(), -1, &textSize, textFormat | DT_CALCRECT);
    int textWidth = textSize.right, textHeight = textSize.bottom;
    // With an empty caption the group is the glyph alone, with no spacing.
    int groupWidth = GlyphSize + (caption.empty() ? 0 : GlyphSpacing + textWidth);
    int shift = pushed ? 1 : 0; // the face moves with the press
    // The +1 rounds an odd remainder to the right. For a face 75 wide and text 40 wide, the group
    // is 16 + 4 + 40 = 60, so left = face.left + (75 - 60 + 1) / 2 = face.left + 8.
    int left = face.left + (face.right - face.left - groupWidth + 1) / 2 + shift;
    int middle = face.top + (face.bottom - face.top) / 2 + shift;

    const TGlyphPixels shown =
        disabled ? DisabledGlyph(glyph, ArgbOf(GetSysColor(COLOR_BTNSHADOW))) : glyph;
    DrawGlyph(dc, left, middle - GlyphSize / 2, shown);

    RECT text{left + GlyphSize + GlyphSpacing, middle - textHeight / 2, 0, 0};
    text.right = text.left + textWidth;
    text.bottom = text.top + textHeight;
    SetBkMode(dc, TRANSPARENT);
    // The highlight copy is drawn first, offset by one pixel, and the shadow-coloured text then
    // goes over it.
    if (disabled) {
        // Engraved grey text, the way the system draws a disabled caption.
        RECT highlight = text;
        OffsetRect(&highlight, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(dc, caption.c_str(), -1, &highlight, textFormat);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    } else {
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    }
    DrawTextA(dc, caption.c_str(), -1, &text, textFormat);
    SelectObject(dc, oldFont);

    if (focused && !(state & ODS_NOFOCUSRECT)) {
        RECT focus = face;
        // This sits 3 pixels inside the face, which a focused button has already shrunk by 1.
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
}

} // namespace fw
