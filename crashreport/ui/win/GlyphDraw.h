// Drawing the crash reporter's glyph resources (format and blend in ../GlyphResource.h): one
// routine for every window of the crash reporter (progress window, exception dialog buttons,
// assistant pages), so they all show a glyph the same way.
#pragma once

#include "crashreport/ui/GlyphResource.h"

#include <optional>
#include <windows.h>

namespace qv {

// The glyph resource `name` (a bitmap resource, name compared without case) of module (null:
// the program file) with size x size pixels; none when it is missing or of another size.
std::optional<TGlyphView> FindGlyph(HMODULE module, const char* name, int size);

// Draws the glyph at x, y of dc blended over background; false (nothing drawn) when the glyph
// is missing or of another size, or the drawing fails. Allocates nothing: the blended pixels
// (at most 32 x 32) live on the stack.
bool DrawGlyph(HDC dc, int x, int y, HMODULE module, const char* name, int size,
               COLORREF background);

} // namespace qv
