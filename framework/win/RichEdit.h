// TRichEdit: a multi-line rich-text area ("RichEdit20A" of riched20.dll) that the user can type
// into, select and copy from. Lines are added as paragraphs at the end of whatever the area
// holds; the text has no length limit beyond memory. Both scroll bars are always shown (greyed
// while there is nothing to scroll) and long lines do not wrap. Tab moves the focus on, as in
// the other controls.
#pragma once

#include <string>
#include <vector>

#include "framework/win/Control.h"

namespace fw {

class TRichEdit : public TWinControl {
public:
    TRichEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds);

    // Appends lines, one paragraph each, after the current text: the first goes into the
    // first paragraph when the area is empty, every other one starts a new paragraph. The new
    // text takes the control's font whatever the text before it looks like.
    void AddLines(const std::vector<std::string>& lines);
    void AddLine(const std::string& line) { AddLines({line}); }
    // Lines and text are UTF-8. The whole text with CR LF between paragraphs.
    std::string Text() const;
    void Clear();
    bool Empty() const { return TextLength() == 0; }
    // Number of paragraphs (an empty area has one, empty, paragraph).
    int LineCount() const;
    // Scrolls vertically so that paragraph line is the first one shown (as far as possible).
    void ScrollLineToTop(int line);

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    long TextLength() const; // in characters, one per paragraph break
};

} // namespace fw
