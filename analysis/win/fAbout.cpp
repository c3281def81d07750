/*
 * Builds the About window from a fixed design, with fonts and controls set up in code. The version
 * label starts with design-time text. FormCreate replaces that text through VersionLabelText,
 * which points the form's own TStVersionInfo at the running program's file.
 */
#include "analysis/win/fAbout.h"

TAboutForm* AboutForm = nullptr;

namespace {

const fw::TFormDesign AboutDesign{"TAboutForm",
                                  "About Quorvane",
                                  fw::TBorderStyle::Dialog,
                                  324,
                                  126,
                                  fw::TFormPosition::OwnerFormCenter,
                                  fw::TFontDesign{"MS Sans Serif", 8}};

// Where a face is missing, the pitch and family lets the font mapper pick a similar one.
const fw::TFontDesign TitleFont{"Monotype Corsiva", 20, fw::fsBold | fw::fsItalic,
                              VARIABLE_PITCH | FF_SCRIPT};
const fw::TFontDesign AuthorFont{"Times New Roman", 14, 0, VARIABLE_PITCH | FF_ROMAN};

} // namespace

TAboutForm::TAboutForm(fw::TComponent* owner) : fw::TForm(owner, AboutDesign) {
    SetName("AboutForm");
    Label1 = new fw::TLabel(this, this, 8, 8, "Quorvane");
    Label1->SetName("Label1");
    Label1->SetFont(TitleFont);
    Label2 = new fw::TLabel(this, this, 8, 48, "by the Quorvane team");
    Label2->SetName("Label2");
    Label2->SetFont(AuthorFont);
    VersionLabel = new fw::TLabel(this, this, 199, 52, "Version 1");
    VersionLabel->SetName("VersionLabel");
    Label3 = new fw::TLabel(this, this, 199, 71, "Meta-analysis tool");
    Label3->SetName("Label3");
    BitBtn1 = new fw::TBitBtn(this, this, {120, 96, 75, 25}, "OK", fw::TBitBtnKind::bkOK);
    BitBtn1->SetName("BitBtn1");
    StVersionInfo = new TStVersionInfo(this);
    StVersionInfo->SetName("StVersionInfo");
    // The version is read only when OnCreate fires, not during construction.
    OnCreate = [this] { FormCreate(); };
}

void TAboutForm::FormCreate() {
    VersionLabel->SetCaption(VersionLabelText(*StVersionInfo, TStVersionInfo::ProgramFileName()));
}

// SetFileName catches a missing file at once and short-circuits the check. Status then runs the
// lazy load and reports a missing resource, translation or fixed block.
std::string VersionLabelText(TStVersionInfo& info, const std::string& programFile) {
    // Any failure (the file renamed or gone, no version resource, no translation table)
    // leaves the design-time text.
    if (info.SetFileName(programFile) && info.Status() == TStVersionInfo::TStatus::Ok)
        return "Version " + info.FileVersion();
    // This matches the caption given in the constructor, so on failure the label looks unchanged.
    return "Version 1";
}
