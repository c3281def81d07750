// Helpers of the analysis tests: reading test files, golden files with a readable diff.
#pragma once

#include <string>
#include <vector>

namespace TestFiles {

// Bytes of a file below the source tree (path relative to it, "/" separated).
std::string ReadSource(const std::string& relativePath);

// Splits text into lines at LF (a CR before it is dropped); no line after a final LF.
std::vector<std::string> SplitLines(const std::string& text);

// Compares `lines` with the golden file tests/analysis/golden/<name>. Returns "" when equal,
// otherwise a readable difference (first differing line, both versions, context). With the
// environment variable QV_UPDATE_GOLDEN=1 the golden file is rewritten instead.
std::string CompareWithGolden(const std::string& name, const std::vector<std::string>& lines);

} // namespace TestFiles
