/*
 * Builds the GDI font a TFont owns from its design: the point size becomes a negative pixel height
 * at the screen's vertical dpi, the style bits set weight and italic, and the face name is copied,
 * cut to LF_FACESIZE. The destructor deletes only a font it created, never the stock fallback.
 */
#include "framework/win/Font.h"

namespace fw {

int TFont::HeightForPoints(int points) {
    HDC screen = GetDC(nullptr);
    // With no screen DC, 96 dpi is assumed; 8 points there give -MulDiv(8, 96, 72) = -11.
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return -MulDiv(points, dpi, 72);
}

TFont::TFont(TFontDesign design) : design_(std::move(design)) {
    LOGFONTA font{};
    font.lfHeight = HeightForPoints(design_.Size);
    font.lfWeight = (design_.Style & fsBold) ? FW_BOLD : FW_NORMAL;
    font.lfItalic = (design_.Style & fsItalic) ? TRUE : FALSE;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = design_.PitchAndFamily;
    lstrcpynA(font.lfFaceName, design_.Name.c_str(), LF_FACESIZE);
    handle_ = CreateFontIndirectA(&font);
    // Without the font the system one still gives readable text.
    if (!handle_) handle_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

TFont::~TFont() {
    if (handle_ != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(handle_);
}

} // namespace fw
