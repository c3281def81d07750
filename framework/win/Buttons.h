// TBitBtn: a push button that shows a glyph left of its caption, the pair centred on the
// button. The kind chooses the glyph and what a click does beside OnClick:
//   bkOK     the OK glyph; ends the form's modal state with mrOk; Enter presses it
//   bkClose  the close glyph; closes the form
//   bkHelp   the help glyph; nothing beyond OnClick
#pragma once

#include <string>

#include "framework/Glyphs.h"
#include "framework/win/StdCtrls.h"

namespace fw {

enum class TBitBtnKind { bkOK, bkClose, bkHelp };

class TBitBtn : public TButton {
public:
    TBitBtn(TComponent* owner, TWinControl* parent, const TBounds& bounds,
            const std::string& caption, TBitBtnKind kind);

    TBitBtnKind Kind() const { return kind_; }
    void Click() override;

    // Paints a glyph button face into rect of dc: frame (pushed or not), glyph and caption
    // centred as one group with 4 pixels between them, focus rectangle, grey when disabled.
    static void Paint(HDC dc, const RECT& rect, const std::string& caption,
                      const TGlyphPixels& glyph, HFONT font, UINT state);

protected:
    bool DrawItem(const DRAWITEMSTRUCT& item) override;

private:
    TBitBtnKind kind_;
};

} // namespace fw
