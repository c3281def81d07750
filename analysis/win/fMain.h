// The main window: the commands (load a study table, analyse it, About, Close), the status
// line and the report area. It owns the loaded data set.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/StudyData.h"
#include "framework/win/Application.h"
#include "framework/win/Buttons.h"
#include "framework/win/Dialogs.h"
#include "framework/win/RichEdit.h"
#include "framework/win/StdCtrls.h"

// The chosen study file could not be opened at all (it vanished after the dialog closed, or
// another program locks it). Not a message of the load command: it goes to the application's
// exception handler like any other failure of a command.
class EFileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMainForm : public fw::TForm {
public:
    explicit TMainForm(fw::TComponent* owner);

    // Event handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();  // "Load Data"
    void GoButtonClick(); // "Analyze"
    void BitBtn1Click();  // "About"

    // The loaded data set; StudyCount 0 and empty arrays until the first successful load.
    const StudyData& Data() const { return studyData_; }

    fw::TPanel* Panel1;
    fw::TButton* Button1;
    fw::TButton* GoButton;
    fw::TCheckBox* RandBox;
    fw::TLabeledEdit* FixedBox;
    fw::TLabeledEdit* PropBox;
    fw::TBitBtn* BitBtn2;
    fw::TBitBtn* BitBtn1;
    fw::TCheckBox* GroupBox;
    fw::TLabel* DataLabel;
    fw::TRichEdit* OutMemo;
    fw::TOpenDialog* OpenDialog1;

private:
    // Appends report lines to OutMemo and shows the first of them at the top of the area.
    void AppendReport(const std::vector<std::string>& lines);

    StudyData studyData_;
};

extern TMainForm* MainForm;
