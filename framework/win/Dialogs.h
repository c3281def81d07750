// The system's common dialogs as the window layer offers them: the open-file dialog and
// message boxes, each owned by the program's active window.
#pragma once

#include <windows.h>

#include <string>

#include "framework/win/Component.h"

namespace fw {

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner);

    // Texts are UTF-8 (the dialog is the wide one, so any file name can be chosen).
    // Full path of the chosen file after Execute returned true; also the name offered when
    // the dialog opens.
    std::string FileName;
    // File-type filter as "Description|*.ext|...", empty for none.
    std::string Filter;
    // Folder shown first, empty for the system's choice.
    std::string InitialDir;
    // Title, empty for the system's default.
    std::string Title;

    // Shows the dialog modally. True when the user chose an existing file (FileName holds
    // it); false when the user cancelled or the dialog failed (FileName unchanged).
    bool Execute();
};

// A modal message box owned by the active window of the program; texts in UTF-8. Returns
// the button pressed.
int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags);

// An error message: error icon and a single OK button, captioned with the application title.
void ShowErrorBox(const std::string& text);

// The window that owns dialogs opened now: the active window of this thread, else the main
// form, else none.
HWND DialogOwner();

} // namespace fw
