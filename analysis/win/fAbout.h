// The About window: product name, an author line, the program's file version read from its own
// version resource, a notice line and OK.
#pragma once

#include "analysis/win/StVersionInfo.h"
#include "framework/win/Application.h"
#include "framework/win/Buttons.h"
#include "framework/win/StdCtrls.h"

class TAboutForm : public fw::TForm {
public:
    explicit TAboutForm(fw::TComponent* owner);

    // Fills VersionLabel: "Version " + the program file's FileVersion, "Version 1" when the
    // version information cannot be read.
    void FormCreate();

    fw::TLabel* Label1;
    fw::TLabel* Label2;
    fw::TLabel* VersionLabel;
    fw::TLabel* Label3;
    fw::TBitBtn* BitBtn1;
    TStVersionInfo* StVersionInfo;
};

// The version line for a program file: "Version " + its FileVersion (just "Version " when the
// resource has no such string), or "Version 1" when the version information cannot be read.
std::string VersionLabelText(TStVersionInfo& info, const std::string& programFile);

// The About window opened last (each "About" click creates a new one).
extern TAboutForm* AboutForm;
