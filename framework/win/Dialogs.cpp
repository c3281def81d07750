#include "framework/win/Dialogs.h"

#include <commdlg.h>

#include <vector>

#include "framework/win/Application.h"

namespace fw {
namespace {

// "Text|*.txt|All|*.*" -> "Text\0*.txt\0All\0*.*\0\0", the list form the dialog reads.
std::vector<char> FilterList(const std::string& filter) {
    std::vector<char> list(filter.begin(), filter.end());
    for (char& c : list)
        if (c == '|') c = '\0';
    list.push_back('\0');
    list.push_back('\0');
    return list;
}

} // namespace

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenDialog::Execute() {
    // Room for the longest path the dialog can return.
    std::vector<char> name(32768, '\0');
    FileName.copy(name.data(), name.size() - 1);
    std::vector<char> filter = FilterList(Filter);
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = DialogOwner();
    request.lpstrFilter = Filter.empty() ? nullptr : filter.data();
    request.lpstrFile = name.data();
    request.nMaxFile = static_cast<DWORD>(name.size());
    request.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    request.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
    // The dialog refuses names of files that do not exist, and leaves the program's current
    // folder alone.
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_PATHMUSTEXIST |
                    OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&request)) return false;
    FileName = name.data();
    return true;
}

HWND DialogOwner() {
    if (HWND active = GetActiveWindow()) return active;
    if (TForm* main = Application->MainForm()) return main->Handle();
    return nullptr;
}

int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return MessageBoxA(DialogOwner(), text.c_str(), caption.c_str(), flags);
}

void ShowErrorBox(const std::string& text) {
    ShowMessageBox(text, Application->Title, MB_OK | MB_ICONERROR);
}

} // namespace fw
