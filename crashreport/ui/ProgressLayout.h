// Layout of the progress window: label size from the measured area texts, positions of glyph,
// label and bar, window size from the system metrics, and where the window goes on the screen.
// Pure arithmetic on numbers the window measures, so every rule is tested natively.
//
//   without glyph            with glyph (32 x 32 at 9, 9)
//   +------------------+     +------------------------+
//   | 11,12 label      |     | [G] 51 label (centred   |
//   |                  |     |        on G when short) |
//   | 11 bar           |     | 11 bar                  |
//   +------------------+     +------------------------+
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

struct TLayoutSize {
    int32_t width = 0;
    int32_t height = 0;
};

struct TLayoutRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Texts are measured word-wrapped in this width; the label is never narrower than the minimum.
inline constexpr int32_t kProgressWrapWidth = 420;
inline constexpr int32_t kProgressMinLabelWidth = 220;
inline constexpr int32_t kProgressGlyphSize = 32;
inline constexpr int32_t kProgressGlyphPos = 9;
// A label shorter than this is centred against the glyph.
inline constexpr int32_t kProgressCentredBelow = 26;

// The system metrics the window size depends on (GetSystemMetrics).
struct TProgressMetrics {
    int32_t dialogFrameX = 0; // SM_CXDLGFRAME
    int32_t dialogFrameY = 0; // SM_CYDLGFRAME
    int32_t smallCaption = 0; // SM_CYSMCAPTION
    int32_t scrollHeight = 0; // SM_CYHSCROLL
};

struct TProgressLayout {
    bool hasGlyph = false;
    TLayoutRect glyph; // client coordinates; empty without glyph
    TLayoutRect label;
    TLayoutRect bar;
    TLayoutSize window; // outer size, frame and caption included
};

// The largest width and height among the measured texts, at least the minimum width.
TLayoutSize ProgressLabelSize(const std::vector<TLayoutSize>& measured);

// Positions and window size for a label of the given size. Without glyph: label at (11, 12),
// bar at (11, 12 + h + 12), window (w + 2 fx + 22) x (h + caption + scroll + 2 fy + 36). With a
// glyph the label stands at x = 51 and the window is 40 px wider; a label shorter than 26 px is
// centred against the glyph and the window is laid out as for a 26 px label, so the bar never
// runs into the glyph. The bar is as high as a horizontal scroll bar and reaches from x = 11
// to the label's right edge.
TProgressLayout LayOutProgressWindow(TLayoutSize label, bool hasGlyph, const TProgressMetrics& m);

// Top-left corner of the window: with activate centred on the screen, otherwise at the
// bottom-right corner of the work area, 2 px from its edges.
TLayoutRect PlaceProgressWindow(TLayoutSize window, bool activate, const TLayoutRect& workArea,
                                TLayoutSize screen);

} // namespace qv
