/*
 * Small text helpers shared by the module and process lists.
 */
#include "crashreport/diagnostics/lists/ReportLists.h"

#include "support/TextUtils.h"

namespace qv {

void SplitFilePath(std::string_view path, std::string& fileName, std::string& directory) {
    // For example, "C:\Windows\notepad.exe" gives "notepad.exe" and "C:\Windows", and "C:\a.dll"
    // gives the directory "C:".
    const size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) {
        fileName.assign(path);
        directory.clear();
        return;
    }
    fileName.assign(path.substr(slash + 1));
    directory.assign(path.substr(0, slash));
}

std::string JoinReportLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string LeftAligned(std::string_view text, size_t width) {
    // A negative width asks PadText to pad on the right, which left-aligns the text.
    return PadText(text, -static_cast<int>(width), ' ');
}

} // namespace qv
