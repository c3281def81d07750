// Standard controls: label sizing and literal "&", labelled edits, check boxes, click routing
// through panels, exceptions from click handlers, and keyboard navigation in tab order.
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/win/Buttons.h"
#include "framework/win/StdCtrls.h"
#include "tests/framework/win/FormTestSupport.h"

namespace {

using fw::TBorderStyle;
using fwtest::Design;

// Each test gets a fresh form with a panel over its top 100 rows; the controls made with new are
// never deleted by the tests.
class ControlsTest : public ::testing::Test {
protected:
    ControlsTest() : form(nullptr, Design("TControlsTestForm", TBorderStyle::Single, 400, 200)) {
        panel = new fw::TPanel(&form, &form, {0, 0, 400, 100});
    }
    fw::TForm form;
    fw::TPanel* panel;
};

// Measures through the control's own DC with its font selected, and puts the previous font back
// before releasing the DC.
SIZE TextExtent(HWND window, HFONT font, const char* text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

TEST_F(ControlsTest, LabelSizesItselfToItsTextAndShowsAmpersands) {
    auto* label = new fw::TLabel(&form, panel, 16, 72, "No Data");
    SIZE extent = TextExtent(label->Handle(), label->Font().Handle(), "No Data");
    EXPECT_EQ((fw::TBounds{16, 72, extent.cx, extent.cy}), label->Bounds());

    // The ampersand must count in the width and be kept in the caption, and the SS_NOPREFIX style
    // keeps it from being read as a mnemonic marker.
    label->SetCaption("R&D results.txt: 12 studies");
    extent = TextExtent(label->Handle(), label->Font().Handle(), "R&D results.txt: 12 studies");
    EXPECT_EQ(extent.cx, label->Bounds().Width);
    EXPECT_EQ("R&D results.txt: 12 studies", label->Caption());
    EXPECT_TRUE(GetWindowLongA(label->Handle(), GWL_STYLE) & SS_NOPREFIX);
}

// A caption outside the ANSI code page is kept whole: the window holds it in UTF-16 (read here
// without any conversion of the layer), and the label is sized to the wide text.
TEST_F(ControlsTest, CaptionsInAnyLanguage) {
    // The two literals hold the same text, one in UTF-8 and one in UTF-16; the test requires the
    // window to turn the first into the second.
    const std::string name = "\xe7\xa0\x94\xe7\xa9\xb6 \xce\xa9mega.txt: 2 studies";
    const std::wstring wide = L"\u7814\u7a76 \u03a9mega.txt: 2 studies";
    auto* label = new fw::TLabel(&form, panel, 16, 72, "No Data");
    label->SetCaption(name);
    EXPECT_EQ(name, label->Caption());
    wchar_t stored[64] = {};
    InternalGetWindowText(label->Handle(), stored, 64);
    EXPECT_EQ(wide, stored);
    HDC dc = GetDC(label->Handle());
    HGDIOBJ old = SelectObject(dc, label->Font().Handle());
    SIZE size{};
    // The wide measuring call is used because the ANSI one would measure a converted text rather
    // than what the window holds.
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label->Handle(), dc);
    EXPECT_EQ(size.cx, label->Bounds().Width);
    // A creation text in UTF-8 as well.
    auto* created = new fw::TLabel(&form, panel, 16, 20, name);
    EXPECT_EQ(name, created->Caption());
}

TEST_F(ControlsTest, LabeledEditKeepsItsLabelAboveAndInStep) {
    auto* edit = new fw::TLabeledEdit(&form, panel, {264, 24, 81, 21}, "Fixed # of Studies", "1");
    fw::TBounds label = edit->EditLabel()->Bounds();
    EXPECT_EQ(264, label.Left);
    // The label's bottom edge sits 3 pixels above the edit: with the edit's top at 24, label.Top +
    // Height must be 21.
    EXPECT_EQ(24 - 3, label.Top + label.Height);
    EXPECT_EQ("1", edit->Caption());
    // Hiding and disabling the edit must carry over to its label.
    edit->SetVisible(false);
    edit->SetEnabled(false);
    EXPECT_FALSE(edit->EditLabel()->Visible());
    EXPECT_FALSE(edit->EditLabel()->Enabled());
}

TEST_F(ControlsTest, CheckBoxTogglesOnClick) {
    auto* box = new fw::TCheckBox(&form, panel, {144, 48, 97, 17}, "Random Effects");
    EXPECT_FALSE(box->Checked());
    fwtest::Click(box->Handle());
    EXPECT_TRUE(box->Checked());
    // Unchecking without a click is covered as well, so both directions of the state are checked.
    box->SetChecked(false);
    EXPECT_FALSE(box->Checked());
}

TEST_F(ControlsTest, ClickInsideAPanelReachesOnClick) {
    auto* button = new fw::TButton(&form, panel, {16, 16, 75, 25}, "Load Data");
    int clicks = 0;
    button->OnClick = [&] { ++clicks; };
    fwtest::Click(button->Handle());
    fwtest::Click(button->Handle());
    EXPECT_EQ(2, clicks);
}

// The recorder collects each exception's message and sender; two entries after two clicks show
// that the first throw did not stop the second click from being handled.
TEST_F(ControlsTest, ExceptionFromAClickGoesToTheHandlerAndTheFormStays) {
    fwtest::ExceptionRecorder recorder;
    auto* button = new fw::TButton(&form, panel, {16, 16, 75, 25}, "Analyze");
    int clicks = 0;
    button->OnClick = [&] {
        ++clicks;
        throw std::overflow_error("Floating point overflow");
    };
    fwtest::Click(button->Handle());
    fwtest::Click(button->Handle());
    EXPECT_EQ(2, clicks);
    ASSERT_EQ(2u, recorder.messages.size());
    EXPECT_EQ("Floating point overflow", recorder.messages[1]);
    // The panel's window procedure caught it (the click arrives there as WM_COMMAND).
    EXPECT_EQ(panel, recorder.senders[0]);
    EXPECT_TRUE(IsWindow(form.Handle()));
    EXPECT_TRUE(IsWindow(button->Handle()));
}

TEST(ApplicationTest, ExceptionMessageOfEveryKind) {
    // The parameter is auto, so any thrown type can be fed in; catch (...) then hands the live
    // exception to ExceptionMessage.
    auto message = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return fw::TApplication::ExceptionMessage(std::current_exception());
        }
    };
    EXPECT_EQ("bad thing", message(std::runtime_error("bad thing")));
    // An int carries no message, so it falls back to the generic text, as does an empty exception
    // pointer.
    EXPECT_EQ("Unknown exception.", message(42));
    EXPECT_EQ("Unknown exception.", fw::TApplication::ExceptionMessage(nullptr));
}

// Presses Tab (or Shift+Tab) through the application's dialog-key handling.
void PressTab(bool backwards = false) {
    // Shift is faked in the thread's keyboard state so that key-state checks during the Tab
    // handling see it held; it is cleared again so that later presses go forwards.
    if (backwards) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = 0x80;
        SetKeyboardState(keys);
    }
    // The message goes straight to the application's processing for the focused window rather than
    // through the system input queue.
    MSG message{GetFocus(), WM_KEYDOWN, VK_TAB, 0x000F0001, 0, {}};
    fw::Application->ProcessMessage(message);
    if (backwards) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
    }
}

TEST_F(ControlsTest, TabVisitsTabStopsInTabOrderSkippingDisabledHiddenAndNonStops) {
    auto* first = new fw::TButton(&form, panel, {10, 10, 60, 25}, "first");
    auto* second = new fw::TButton(&form, panel, {80, 10, 60, 25}, "second");
    auto* disabled = new fw::TButton(&form, panel, {150, 10, 60, 25}, "disabled");
    auto* hidden = new fw::TCheckBox(&form, panel, {220, 10, 60, 25}, "hidden");
    auto* noStop = new fw::TCheckBox(&form, panel, {290, 10, 60, 25}, "no stop");
    auto* third = new fw::TBitBtn(&form, panel, {10, 50, 75, 25}, "third", fw::TBitBtnKind::bkHelp);
    auto* outside = new fw::TEdit(&form, &form, {10, 120, 100, 21}, "");
    disabled->SetEnabled(false);
    hidden->SetVisible(false);
    noStop->SetTabStop(false);
    // Creation order differs from the wanted tab order: third goes before second.
    third->SetTabOrder(1);
    EXPECT_EQ(0, first->TabOrder());
    EXPECT_EQ(1, third->TabOrder());
    EXPECT_EQ(2, second->TabOrder());

    form.Show();
    SetForegroundWindow(form.Handle());
    first->SetFocus();
    ASSERT_TRUE(first->Focused());
    // Expected cycle: first, third, second (disabled, hidden and no-stop boxes skipped), then the
    // edit on the form, then back to first; Shift+Tab from first returns to the edit.
    PressTab();
    EXPECT_TRUE(third->Focused());
    PressTab();
    EXPECT_TRUE(second->Focused());
    PressTab();
    EXPECT_TRUE(outside->Focused());
    PressTab();
    EXPECT_TRUE(first->Focused());
    PressTab(true);
    EXPECT_TRUE(outside->Focused());
}

} // namespace
