#include "analysis/win/fMain.h"

#include <iterator>

#include "analysis/MetaAnalysis.h"
#include "analysis/win/fAbout.h"
#include "framework/win/Locale.h"

TMainForm* MainForm = nullptr;

namespace {

const fw::TFormDesign MainDesign{"TMainForm",
                                 "Quorvane",
                                 fw::TBorderStyle::Single,
                                 498,
                                 404,
                                 fw::TFormPosition::Default,
                                 fw::TFontDesign{"MS Sans Serif", 8}};

constexpr int PanelHeight = 105;

// A fixed-pitch face keeps the report's columns aligned.
const fw::TFontDesign ReportFont{"Courier New", 8, 0, FIXED_PITCH | FF_MODERN};

// The report's decimal separator: the user's, read afresh for every report so that a change
// of the regional settings applies to the next one.
char ReportDecimalSeparator() {
    std::string separator = fw::UserDecimalSeparator();
    return separator.empty() ? '.' : separator.front();
}

template <class T> T* Named(T* component, const char* name) {
    component->SetName(name);
    return component;
}

} // namespace

TMainForm::TMainForm(fw::TComponent* owner) : fw::TForm(owner, MainDesign) {
    using fw::TBitBtnKind;
    SetName("MainForm");
    Panel1 = Named(new fw::TPanel(this, this, {0, 0, ClientWidth(), PanelHeight}), "Panel1");
    Button1 = Named(new fw::TButton(this, Panel1, {16, 16, 75, 25}, "Load Data"), "Button1");
    GoButton = Named(new fw::TButton(this, Panel1, {144, 16, 75, 25}, "Analyze"), "GoButton");
    RandBox =
        Named(new fw::TCheckBox(this, Panel1, {144, 48, 97, 17}, "Random Effects"), "RandBox");
    FixedBox =
        Named(new fw::TLabeledEdit(this, Panel1, {264, 24, 81, 21}, "Fixed # of Studies", "1"),
              "FixedBox");
    PropBox =
        Named(new fw::TLabeledEdit(this, Panel1, {264, 72, 81, 21}, "Size Relative to Mean", "1.0"),
              "PropBox");
    BitBtn2 =
        Named(new fw::TBitBtn(this, Panel1, {264, 16, 75, 25}, "&Close", TBitBtnKind::bkClose),
              "BitBtn2");
    BitBtn1 = Named(new fw::TBitBtn(this, Panel1, {376, 16, 75, 25}, "About", TBitBtnKind::bkHelp),
                    "BitBtn1");
    GroupBox =
        Named(new fw::TCheckBox(this, Panel1, {376, 40, 97, 17}, "Group Analysis"), "GroupBox");
    DataLabel = Named(new fw::TLabel(this, Panel1, 16, 72, kNoDataLabel), "DataLabel");
    OutMemo = Named(new fw::TRichEdit(
                        this, this, {0, PanelHeight, ClientWidth(), ClientHeight() - PanelHeight}),
                    "OutMemo");
    OpenDialog1 = Named(new fw::TOpenDialog(this), "OpenDialog1");

    // Tab order as designed; the labels of the two edits come after every control.
    fw::TWinControl* tabOrder[] = {Button1, GoButton, RandBox, FixedBox,
                                   PropBox, BitBtn2,  BitBtn1, GroupBox};
    for (int i = 0; i < static_cast<int>(std::size(tabOrder)); ++i)
        tabOrder[i]->SetTabOrder(i);
    GoButton->SetEnabled(false);
    // Kept from an earlier design; no command reads them and they never show.
    for (fw::TWinControl* unused :
         std::initializer_list<fw::TWinControl*>{FixedBox, PropBox, GroupBox}) {
        unused->SetVisible(false);
        unused->SetEnabled(false);
    }
    GroupBox->SetTabStop(false);
    OutMemo->SetFont(ReportFont);

    OnCreate = [this] { FormCreate(); };
    OnClose = [this] { FormClose(); };
    Button1->OnClick = [this] { Button1Click(); };
    GoButton->OnClick = [this] { GoButtonClick(); };
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
}

void TMainForm::FormCreate() {
    studyData_ = StudyData{};
}

void TMainForm::FormClose() {
    studyData_ = StudyData{};
}

void TMainForm::Button1Click() {
    if (!OpenDialog1->Execute()) return;
    // All or nothing: the data set, the label and "Analyze" change only after a good load.
    LoadOutcome outcome = LoadStudyFile(OpenDialog1->FileName);
    switch (outcome.Status) {
    case LoadStatus::Ok:
        studyData_ = std::move(outcome.Data);
        DataLabel->SetCaption(DataLabelText(studyData_));
        GoButton->SetEnabled(true);
        return;
    case LoadStatus::OpenFailed:
        throw EFileOpenError(outcome.Message);
    default:
        fw::ShowErrorBox(outcome.Message);
        return;
    }
}

void TMainForm::GoButtonClick() {
    std::string refusal = AnalysisRefusal(studyData_);
    if (!refusal.empty()) {
        fw::ShowErrorBox(refusal);
        return;
    }
    std::vector<std::string> lines;
    try {
        AppendAnalysisReport(studyData_, RandBox->Checked(), ReportDecimalSeparator(), lines);
    } catch (...) {
        // An arithmetic trap ends the command; the lines produced before it stay in the report.
        AppendReport(lines);
        throw;
    }
    AppendReport(lines);
}

void TMainForm::AppendReport(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    int first = OutMemo->Empty() ? 0 : OutMemo->LineCount();
    OutMemo->AddLines(lines);
    OutMemo->ScrollLineToTop(first);
}

void TMainForm::BitBtn1Click() {
    // A new window per click; the main window releases them all when it goes.
    AboutForm = fw::CreateForm<TAboutForm>(this);
    AboutForm->ShowModal();
}
