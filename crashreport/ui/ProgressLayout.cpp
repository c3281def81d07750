#include "crashreport/ui/ProgressLayout.h"

#include <algorithm>

namespace qv {
namespace {

constexpr int32_t kMargin = 11;     // left and right margin of label and bar
constexpr int32_t kLabelTop = 12;   // top margin of the label
constexpr int32_t kGlyphShift = 40; // the glyph's column: 32 px and a gap of 8
constexpr int32_t kUnderLabel = 24; // space under the label: 12 to the bar and 12 below it

} // namespace

TLayoutSize ProgressLabelSize(const std::vector<TLayoutSize>& measured) {
    TLayoutSize size{kProgressMinLabelWidth, 0};
    for (const TLayoutSize& text : measured) {
        size.width = std::max(size.width, text.width);
        size.height = std::max(size.height, text.height);
    }
    return size;
}

TProgressLayout LayOutProgressWindow(TLayoutSize label, bool hasGlyph, const TProgressMetrics& m) {
    TProgressLayout layout;
    layout.hasGlyph = hasGlyph;
    const int32_t shift = hasGlyph ? kGlyphShift : 0;
    // The height the label occupies: with a glyph at least the height it is centred against.
    const int32_t block = hasGlyph ? std::max(label.height, kProgressCentredBelow) : label.height;
    if (hasGlyph)
        layout.glyph = {kProgressGlyphPos, kProgressGlyphPos, kProgressGlyphSize,
                        kProgressGlyphSize};
    layout.label = {kMargin + shift, kLabelTop + (block - label.height) / 2, label.width,
                    label.height};
    layout.bar = {kMargin, kLabelTop + block + kUnderLabel / 2, label.width + shift,
                  m.scrollHeight};
    layout.window.width = label.width + shift + 2 * m.dialogFrameX + 2 * kMargin;
    layout.window.height =
        block + m.smallCaption + m.scrollHeight + 2 * m.dialogFrameY + kLabelTop + kUnderLabel;
    return layout;
}

TLayoutRect PlaceProgressWindow(TLayoutSize window, bool activate, const TLayoutRect& workArea,
                                TLayoutSize screen) {
    TLayoutRect place{0, 0, window.width, window.height};
    if (activate) {
        place.x = (screen.width - window.width) / 2;
        place.y = (screen.height - window.height) / 2;
    } else {
        place.x = workArea.x + workArea.width - window.width - 2;
        place.y = workArea.y + workArea.height - window.height - 2;
    }
    return place;
}

} // namespace qv
