/*
 * Finds a glyph in a module's bitmap resources and draws it. FindGlyph locates, loads and locks
 * the resource and hands its bytes and size to ParseGlyph with the wanted size. DrawGlyph blends
 * that glyph over a background colour into a pixel buffer on the stack and copies the buffer to
 * the device context as a 32-bit top-down DIB.
 */
#include "crashreport/ui/win/GlyphDraw.h"

#include <cstdint>

namespace qv {

std::optional<TGlyphView> FindGlyph(HMODULE module, const char* name, int size) {
    // A null or empty name gives no glyph, and the resources are not searched.
    if (!name || !*name) return std::nullopt;
    HRSRC resource = FindResourceA(module, name, MAKEINTRESOURCEA(2)); // RT_BITMAP
    if (!resource) return std::nullopt;
    HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    return ParseGlyph(data, SizeofResource(module, resource), size);
}

bool DrawGlyph(HDC dc, int x, int y, HMODULE module, const char* name, int size,
               COLORREF background) {
    const std::optional<TGlyphView> glyph = FindGlyph(module, name, size);
    if (!glyph) return false;
    // Holds kBigGlyph rows of kBigGlyph pixels, so a glyph of size rows of size pixels fits only
    // when size is at most kBigGlyph.
    uint32_t pixels[kBigGlyph * kBigGlyph];
    // A COLORREF keeps red in its low byte, but a 32-bit DIB pixel is 0x00RRGGBB, so the channels
    // are swapped. For example, RGB(255, 128, 0) becomes 0x00FF8000.
    const uint32_t ground = static_cast<uint32_t>(GetRValue(background)) << 16 |
                            static_cast<uint32_t>(GetGValue(background)) << 8 |
                            GetBValue(background);
    BlendGlyph(*glyph, ground, pixels);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size; // top row first, as BlendGlyph writes them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // SetDIBitsToDevice returns the number of scan lines it set, so zero means the drawing failed.
    return SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(size), static_cast<DWORD>(size), 0, 0, 0,
                             static_cast<UINT>(size), pixels, &info, DIB_RGB_COLORS) != 0;
}

} // namespace qv
