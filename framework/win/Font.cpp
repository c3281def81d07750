#include "framework/win/Font.h"

namespace fw {

int TFont::HeightForPoints(int points) {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return -MulDiv(points, dpi, 72);
}

TFont::TFont(TFontSpec spec) : spec_(std::move(spec)) {
    LOGFONTA font{};
    font.lfHeight = HeightForPoints(spec_.Size);
    font.lfWeight = (spec_.Style & fsBold) ? FW_BOLD : FW_NORMAL;
    font.lfItalic = (spec_.Style & fsItalic) ? TRUE : FALSE;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = spec_.PitchAndFamily;
    lstrcpynA(font.lfFaceName, spec_.Name.c_str(), LF_FACESIZE);
    handle_ = CreateFontIndirectA(&font);
    // Without the font the system one still gives readable text.
    if (!handle_) handle_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

TFont::~TFont() {
    if (handle_ != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(handle_);
}

} // namespace fw
