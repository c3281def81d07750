// The main and About windows in process: the fonts of the design, the named components, the
// start state of the data set, and a new About window per click, owned by the main window.
#include <gtest/gtest.h>

#include <richedit.h>

#include "analysis/win/fAbout.h"
#include "analysis/win/fMain.h"
#include "tests/framework/win/FormTestSupport.h"

namespace {

// Reads the control's font through WM_GETFONT and GetObjectA. A null handle makes GetObjectA fail
// and leaves the zeroed struct, so a face-name check then fails rather than reading stray bytes.
LOGFONTA FontOf(const fw::TWinControl* control) {
    LOGFONTA font{};
    auto handle = reinterpret_cast<HFONT>(SendMessageA(control->Handle(), WM_GETFONT, 0, 0));
    GetObjectA(handle, sizeof font, &font);
    return font;
}

class MainFormTest : public ::testing::Test {
protected:
    // The application is initialized before any form is created. Each test gets its own main form,
    // which the destructor deletes.
    MainFormTest() {
        fw::Application->Initialize();
        form = fw::CreateForm<TMainForm>(nullptr);
    }
    ~MainFormTest() override { delete form; }
    TMainForm* form;
};

TEST_F(MainFormTest, ComponentsCarryTheDesignNames) {
    for (const char* name :
         {"Panel1", "Button1", "GoButton", "RandBox", "FixedBox", "PropBox", "BitBtn2", "BitBtn1",
          "GroupBox", "DataLabel", "OutMemo", "OpenDialog1"}) {
        EXPECT_TRUE(form->FindComponent(name)) << name;
    }
    EXPECT_EQ(form->GoButton, form->FindComponent("GoButton"));
    EXPECT_EQ("MainForm", form->Name());
}

TEST_F(MainFormTest, FontsOfTheDesign) {
    for (const fw::TWinControl* control : std::initializer_list<const fw::TWinControl*>{
             form->Button1, form->RandBox, form->DataLabel, form->BitBtn2}) {
        LOGFONTA font = FontOf(control);
        EXPECT_STREQ("MS Sans Serif", font.lfFaceName);
        EXPECT_EQ(fw::TFont::HeightForPoints(8), font.lfHeight);
    }
    // cbSize must be set before EM_GETCHARFORMAT. SCF_DEFAULT asks for the control's default
    // character format rather than the selection's.
    CHARFORMATA report{};
    report.cbSize = sizeof report;
    SendMessageA(form->OutMemo->Handle(), EM_GETCHARFORMAT, SCF_DEFAULT,
                 reinterpret_cast<LPARAM>(&report));
    EXPECT_STREQ("Courier New", report.szFaceName);
    // The low two bits hold the pitch and the high four bits the font family.
    EXPECT_EQ(FIXED_PITCH, report.bPitchAndFamily & 3);
    EXPECT_EQ(FF_MODERN, report.bPitchAndFamily & 0xF0);
}

TEST_F(MainFormTest, StartsWithNoData) {
    const StudyData& data = form->Data();
    EXPECT_EQ(0, data.StudyCount);
    EXPECT_TRUE(data.Effects.empty());
    EXPECT_TRUE(data.Variances.empty());
    EXPECT_TRUE(data.Weights.empty());
    EXPECT_EQ("No Data", form->DataLabel->Caption());
    EXPECT_FALSE(form->GoButton->Enabled());
    EXPECT_TRUE(form->OpenDialog1->Filter.empty());
    EXPECT_TRUE(form->OpenDialog1->InitialDir.empty());
}

TEST_F(MainFormTest, EveryAboutClickCreatesANewWindowOwnedByTheMainWindow) {
    form->Show();
    int before = form->ComponentCount();
    TAboutForm* shown[2] = {};
    for (int click = 0; click < 2; ++click) {
        // The queued callback records whatever window AboutForm points to when it runs, then
        // closes it.
        fwtest::RunSoon([&] {
            shown[click] = AboutForm;
            AboutForm->Close();
        });
        form->BitBtn1Click();
    }
    ASSERT_TRUE(shown[0] && shown[1]);
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_EQ(form, shown[0]->Owner());
    // Closed About windows stay components of the main form, so two clicks add two.
    EXPECT_EQ(before + 2, form->ComponentCount());
    // Owned in the Windows sense too: the About window's owner handle is the main window.
    EXPECT_EQ(form->Handle(), GetWindow(shown[1]->Handle(), GW_OWNER));
}

TEST(AboutFormTest, FontsAndTheVersionLineOfThisProgram) {
    TAboutForm* about = fw::CreateForm<TAboutForm>(nullptr);
    LOGFONTA title = FontOf(about->Label1);
    EXPECT_STREQ("Monotype Corsiva", title.lfFaceName);
    EXPECT_EQ(fw::TFont::HeightForPoints(20), title.lfHeight);
    EXPECT_EQ(FW_BOLD, title.lfWeight);
    EXPECT_TRUE(title.lfItalic);
    LOGFONTA author = FontOf(about->Label2);
    EXPECT_STREQ("Times New Roman", author.lfFaceName);
    EXPECT_EQ(fw::TFont::HeightForPoints(14), author.lfHeight);
    EXPECT_STREQ("MS Sans Serif", FontOf(about->VersionLabel).lfFaceName);
    // This test program has no version resource.
    EXPECT_EQ("Version 1", about->VersionLabel->Caption());
    // Client size in pixels the design fixes.
    EXPECT_EQ(324, about->ClientWidth());
    EXPECT_EQ(126, about->ClientHeight());
    delete about;
}

} // namespace
