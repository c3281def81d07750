// Fonts of the window layer: a face name, a size in points, a style and the pitch and family
// hint that lets the font mapper pick a fitting face when the named one is not installed
// (a fixed-pitch face for FIXED_PITCH | FF_MODERN, for instance).
#pragma once

#include <windows.h>

#include <string>

namespace fw {

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2 };

struct TFontDesign {
    std::string Name = "MS Sans Serif";
    int Size = 8; // points
    unsigned Style = 0;
    BYTE PitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
};

// Owns one GDI font. Its handle stays valid as long as the object lives; windows that use it
// must be destroyed first.
class TFont {
public:
    explicit TFont(TFontDesign design);
    ~TFont();
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    HFONT Handle() const { return handle_; }
    const TFontDesign& Design() const { return design_; }
    // Character height for LOGFONT: minus the em height in pixels of the screen (points at
    // LOGPIXELSY dots per inch), as Win32 expects for a size given in points.
    static int HeightForPoints(int points);

private:
    TFontDesign design_;
    HFONT handle_;
};

} // namespace fw
