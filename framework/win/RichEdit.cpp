#include "framework/win/RichEdit.h"

#include <richedit.h>

#include <algorithm>

#include "support/Utf8.h"

namespace fw {
namespace {

// Rich edit's own default limit is 32,767 characters, after which appended text would be
// dropped silently; set the largest limit instead.
constexpr LPARAM TextLimit = 0x7FFFFFF0;
// The code page number by which the text messages of rich edit take and give UTF-16.
constexpr UINT UnicodeCodePage = 1200;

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
    GETTEXTLENGTHEX request{GTL_NUMCHARS, UnicodeCodePage};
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
    // Inserted as UTF-8, so that a file name in any language shows as it is; EM_REPLACESEL
    // would take the text in the ANSI code page.
    SETTEXTEX insert{ST_SELECTION, CP_UTF8};
    SendMessageA(Handle(), EM_SETTEXTEX, reinterpret_cast<WPARAM>(&insert),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

std::string TRichEdit::Text() const {
    GETTEXTLENGTHEX lengthRequest{GTL_USECRLF | GTL_NUMCHARS, UnicodeCodePage};
    long length = static_cast<long>(
        SendMessageA(Handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthRequest), 0));
    std::u16string text(static_cast<size_t>(std::max(length, 0L)) + 1, u'\0');
    GETTEXTEX request{};
    request.cb = static_cast<DWORD>(text.size() * sizeof(char16_t));
    request.flags = GT_USECRLF;
    request.codepage = UnicodeCodePage;
    long copied =
        static_cast<long>(SendMessageA(Handle(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                       reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<size_t>(std::clamp(copied, 0L, length)));
    return qv::Utf16ToUtf8(text);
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
