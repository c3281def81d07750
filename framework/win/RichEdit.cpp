#include "framework/win/RichEdit.h"

#include <richedit.h>

namespace fw {
namespace {

// Rich edit's own default limit is 32,767 characters, after which appended text would be
// dropped silently; set the largest limit instead.
constexpr LPARAM TextLimit = 0x7FFFFFF0;

} // namespace

TRichEdit::TRichEdit(TComponent* owner, TWinControl* parent, const TBounds& bounds)
    : TWinControl(owner, parent) {
    LoadLibraryA("riched20.dll");
    CreateHandle({RICHEDIT_CLASSA, "",
                  WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                      ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL |
                      ES_DISABLENOSCROLL,
                  WS_EX_CLIENTEDGE, bounds});
    SendMessageA(Handle(), EM_EXLIMITTEXT, 0, TextLimit);
    // No wrapping: the report's lines stay whole and the horizontal scroll bar reaches them.
    SendMessageA(Handle(), EM_SETTARGETDEVICE, 0, 1);
}

LRESULT TRichEdit::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE) {
        // Tab leaves the area instead of being typed into it.
        LRESULT code = TWinControl::WndProc(message, wParam, lParam);
        return code & ~static_cast<LRESULT>(DLGC_WANTTAB);
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

long TRichEdit::TextLength() const {
    GETTEXTLENGTHEX request{GTL_NUMCHARS, CP_ACP};
    return static_cast<long>(
        SendMessageA(Handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&request), 0));
}

void TRichEdit::AddLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    long end = TextLength();
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 || end > 0) text += '\r'; // a paragraph break before every line but the first
        text += lines[i];
    }
    CHARRANGE selection{end, end};
    SendMessageA(Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    SendMessageA(Handle(), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    SendMessageA(Handle(), EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string TRichEdit::Text() const {
    GETTEXTLENGTHEX lengthRequest{GTL_USECRLF | GTL_NUMBYTES, CP_ACP};
    long length = static_cast<long>(
        SendMessageA(Handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthRequest), 0));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GETTEXTEX request{};
    request.cb = static_cast<DWORD>(text.size());
    request.flags = GT_USECRLF;
    request.codepage = CP_ACP;
    long copied =
        static_cast<long>(SendMessageA(Handle(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                       reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void TRichEdit::Clear() {
    SetWindowTextA(Handle(), "");
}

int TRichEdit::LineCount() const {
    return static_cast<int>(SendMessageA(Handle(), EM_GETLINECOUNT, 0, 0));
}

void TRichEdit::ScrollLineToTop(int line) {
    // Scroll by pixels: the paragraph's top relative to the view, plus the view's position.
    LRESULT start = SendMessageA(Handle(), EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    if (start < 0) return;
    POINTL top{};
    SendMessageA(Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&top), start);
    POINT position{};
    SendMessageA(Handle(), EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&position));
    position.y += top.y;
    SendMessageA(Handle(), EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&position));
}

} // namespace fw
