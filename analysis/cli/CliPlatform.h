// What the command-line tool needs from the system: its arguments, full paths and console
// output, all in UTF-8 so that a file of any name can be named, opened and printed.
// Windows: analysis/cli/win/CliPlatformWin.cpp (wide command line and console functions);
// elsewhere: CliPlatform.cpp (bytes as they are).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The program's arguments, argv[0] included, in UTF-8. Windows reads the wide command line,
// since its 8-bit argv holds "?" for every character outside the ANSI code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The full path of a UTF-8 path, as the open-file dialog of the windowed program would give
// it; the path unchanged when the system cannot make it full.
std::string FullPath(const std::string& utf8Path);

// Writes UTF-8 text to stdout or stderr: on a Windows console as wide characters (so names
// show as they are whatever the console's code page), otherwise as bytes (UTF-8 in a pipe or
// a file on every system).
void WriteText(std::FILE* stream, std::string_view utf8);

} // namespace cli
