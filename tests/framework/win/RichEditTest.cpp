// The rich-edit area: one paragraph per added line after whatever it holds, no 32K limit, the
// control's font for new text, both scroll bars always there, Tab not typed into it.
#include <gtest/gtest.h>

#include <richedit.h>

#include <string>
#include <vector>

#include "framework/win/RichEdit.h"
#include "tests/framework/win/FormTestSupport.h"

namespace {

using fwtest::Design;

class RichEditTest : public ::testing::Test {
protected:
    RichEditTest()
        : form(nullptr, Design("TRichEditTestForm", fw::TBorderStyle::Single, 498, 404)) {
        fw::Application->Initialize();
        memo = new fw::TRichEdit(&form, &form, {0, 105, 498, 299});
        memo->SetFont({"Courier New", 8, 0, FIXED_PITCH | FF_MODERN});
    }
    fw::TForm form;
    fw::TRichEdit* memo;
};

struct AddCase {
    const char* before; // text typed into the area first
    std::vector<std::vector<std::string>> adds;
    const char* after;
};

TEST_F(RichEditTest, EachLineIsOneParagraphAfterWhateverTheAreaHolds) {
    const AddCase cases[] = {
        {"", {{"a"}}, "a"},
        {"", {{"x", "", "y"}}, "x\r\n\r\ny"},
        {"typed", {{"x"}}, "typed\r\nx"},
        {"typed\r", {{"x"}}, "typed\r\n\r\nx"},
        // Two reports that end in an empty line keep it between them.
        {"", {{"r", ""}, {"r", ""}}, "r\r\n\r\nr\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        memo->Clear();
        SendMessageA(memo->Handle(), EM_REPLACESEL, FALSE,
                     reinterpret_cast<LPARAM>(cases[i].before));
        for (const auto& lines : cases[i].adds)
            memo->AddLines(lines);
        EXPECT_EQ(cases[i].after, memo->Text());
    }
}

// Lines are UTF-8: a path outside the ANSI code page reaches the control whole, as the wide
// text the control holds (read with its own message in UTF-16) shows.
TEST_F(RichEditTest, LinesInAnyLanguage) {
    const std::string path = "Z:\\data\\\xe7\xa0\x94\xe7\xa9\xb6 \xce\xa9mega.txt";
    memo->AddLines({path, "2 studies"});
    EXPECT_EQ(path + "\r\n2 studies", memo->Text());
    wchar_t wide[64] = {};
    GETTEXTEX request{};
    request.cb = sizeof wide;
    request.flags = GT_USECRLF;
    request.codepage = 1200;
    SendMessageW(memo->Handle(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                 reinterpret_cast<LPARAM>(wide));
    EXPECT_EQ(std::wstring(L"Z:\\data\\\u7814\u7a76 \u03a9mega.txt\r\n2 studies"), wide);
}

TEST_F(RichEditTest, KeepsTextFarBeyondThirtyTwoThousandCharacters) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i)
        lines.push_back("line " + std::to_string(i) + std::string(40, '.'));
    memo->AddLines(lines);
    memo->AddLine("last");
    std::string text = memo->Text();
    EXPECT_GT(text.size(), 90000u);
    EXPECT_EQ("last", text.substr(text.size() - 4));
    EXPECT_EQ(2001, memo->LineCount());
}

CHARFORMATA FormatOfRange(HWND memo, long from, long to) {
    CHARRANGE range{from, to};
    SendMessageA(memo, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    SendMessageA(memo, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

TEST_F(RichEditTest, AddedTextTakesTheControlsFontWhateverPrecedesIt) {
    memo->AddLine("report");
    // The user makes the end of the text bold Arial.
    CHARRANGE all{0, -1};
    SendMessageA(memo->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
    CHARFORMATA bold{};
    bold.cbSize = sizeof bold;
    bold.dwMask = CFM_BOLD | CFM_FACE;
    bold.dwEffects = CFE_BOLD;
    lstrcpyA(bold.szFaceName, "Arial");
    SendMessageA(memo->Handle(), EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&bold));
    memo->AddLine("next");
    CHARFORMATA added = FormatOfRange(memo->Handle(), 7, 11);
    EXPECT_STREQ("Courier New", added.szFaceName);
    // 8 points as whole pixels of the screen, in twips.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(-fw::TFont::HeightForPoints(8) * 1440 / dpi, added.yHeight);
    EXPECT_EQ(0u, added.dwEffects & CFE_BOLD);
    EXPECT_EQ(FIXED_PITCH, added.bPitchAndFamily & 3);
}

TEST_F(RichEditTest, BothScrollBarsAlwaysShownAndTabLeavesTheArea) {
    LONG style = GetWindowLongA(memo->Handle(), GWL_STYLE);
    EXPECT_EQ(WS_VSCROLL | WS_HSCROLL, style & (WS_VSCROLL | WS_HSCROLL));
    EXPECT_TRUE(style & ES_DISABLENOSCROLL);
    form.Show();
    for (LONG bar : {OBJID_VSCROLL, OBJID_HSCROLL}) {
        SCOPED_TRACE(bar);
        SCROLLBARINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetScrollBarInfo(memo->Handle(), bar, &info));
        EXPECT_EQ(0u, info.rgstate[0] & STATE_SYSTEM_INVISIBLE); // shown although empty
    }
    LRESULT code = SendMessageA(memo->Handle(), WM_GETDLGCODE, 0, 0);
    EXPECT_EQ(0, code & DLGC_WANTTAB);
    EXPECT_NE(0, code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)); // still typed into
}

TEST_F(RichEditTest, ScrollLineToTopShowsThatParagraphFirst) {
    form.Show();
    std::vector<std::string> lines(200, "text");
    memo->AddLines(lines);
    memo->ScrollLineToTop(120);
    EXPECT_EQ(120, SendMessageA(memo->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0));
    memo->ScrollLineToTop(3);
    EXPECT_EQ(3, SendMessageA(memo->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0));
}

} // namespace
