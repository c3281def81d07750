// The command-line tool's system layer on Windows: the wide command line, wide full paths and
// wide console output, converted from and to UTF-8.
#include "analysis/cli/CliPlatform.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include "support/Utf8.h"

namespace cli {
namespace {

std::string FromWide(const wchar_t* text) {
    return qv::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

std::wstring ToWide(std::string_view utf8) {
    const std::u16string wide = qv::Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::string FullPath(const std::string& utf8Path) {
    const std::wstring path = ToWide(utf8Path);
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return utf8Path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return utf8Path;
    return FromWide(full.c_str());
}

void WriteText(std::FILE* stream, std::string_view utf8) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    // A console shows wide text whatever its code page; what the stream buffered goes first.
    std::fflush(stream);
    std::wstring wide = ToWide(utf8);
    std::wstring lines;
    for (wchar_t c : wide) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    DWORD written = 0;
    WriteConsoleW(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

} // namespace cli
