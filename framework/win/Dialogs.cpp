#include "framework/win/Dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "framework/win/Application.h"
#include "support/Utf8.h"

namespace fw {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string wide = qv::Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

// "Text|*.txt|All|*.*" -> "Text\0*.txt\0All\0*.*\0\0", the list form the dialog reads.
std::wstring FilterList(const std::string& filter) {
    std::wstring list = Wide(filter);
    for (wchar_t& c : list)
        if (c == L'|') c = L'\0';
    list.push_back(L'\0');
    list.push_back(L'\0');
    return list;
}

} // namespace

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenDialog::Execute() {
    // The wide dialog: the 8-bit one cannot return a name outside the ANSI code page (it
    // gives "?" in its place). Room for the longest path the dialog can return.
    std::vector<wchar_t> name(32768, L'\0');
    const std::wstring offered = Wide(FileName);
    offered.copy(name.data(), std::min(offered.size(), name.size() - 1));
    const std::wstring filter = FilterList(Filter), initialDir = Wide(InitialDir),
                       title = Wide(Title);
    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = DialogOwner();
    request.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    request.lpstrFile = name.data();
    request.nMaxFile = static_cast<DWORD>(name.size());
    request.lpstrInitialDir = InitialDir.empty() ? nullptr : initialDir.c_str();
    request.lpstrTitle = Title.empty() ? nullptr : title.c_str();
    // The dialog refuses names of files that do not exist, and leaves the program's current
    // folder alone.
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_PATHMUSTEXIST |
                    OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&request)) return false;
    FileName = qv::Utf16ToUtf8(reinterpret_cast<const char16_t*>(name.data()));
    return true;
}

HWND DialogOwner() {
    if (HWND active = GetActiveWindow()) return active;
    if (TForm* main = Application->MainForm()) return main->Handle();
    return nullptr;
}

int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return MessageBoxW(DialogOwner(), Wide(text).c_str(), Wide(caption).c_str(), flags);
}

void ShowErrorBox(const std::string& text) {
    ShowMessageBox(text, Application->Title, MB_OK | MB_ICONERROR);
}

} // namespace fw
