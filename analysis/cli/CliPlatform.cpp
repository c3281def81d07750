// The command-line tool's system layer on POSIX systems: arguments and names are bytes, taken
// and printed as they are (UTF-8 in the usual locales).
#ifndef _WIN32
#include "analysis/cli/CliPlatform.h"

#include <filesystem>

namespace cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string FullPath(const std::string& utf8Path) {
    std::error_code error;
    const auto full = std::filesystem::absolute(utf8Path, error);
    return error ? utf8Path : full.lexically_normal().string();
}

void WriteText(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

} // namespace cli
#endif
