/*
 * Test helpers for the analysis tests: reading files below the source tree, splitting text into
 * lines, and comparing a report with its golden file. CompareWithGolden reads the golden file
 * through ReadSource and SplitLines and compares it line by line. On a mismatch it returns a short
 * diff around the first differing line. With QV_UPDATE_GOLDEN set to 1 it writes the lines
 * instead, each followed by LF. SplitLines drops a CR before each LF, so golden files checked out
 * with CR LF ends still compare equal.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace TestFiles {

std::string ReadSource(const std::string& relativePath) {
    // A missing or unreadable file yields an empty string, not an error, so a missing golden file
    // shows up as zero golden lines.
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Example: "a\r\nb" gives {"a", "b"} and "a\n\n" gives {"a", ""}. A CR not directly before an LF
// stays in the line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            lines.push_back(current);
            current.clear();
        } else {
            current += text[i];
        }
    }
    // A trailing piece without an LF is kept only if it is non-empty.
    if (!current.empty()) lines.push_back(current);
    return lines;
}

std::string CompareWithGolden(const std::string& name, const std::vector<std::string>& lines) {
    const std::string relative = "tests/analysis/golden/" + name;
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    // Only the exact value "1" switches to rewriting.
    if (update && std::string(update) == "1") {
        std::ofstream out(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
        for (const std::string& line : lines)
            out << line << '\n';
        // A successful write returns "", so the calling test passes while the golden files are
        // being regenerated.
        return out ? "" : "cannot write " + relative;
    }
    const std::vector<std::string> golden = SplitLines(ReadSource(relative));
    if (golden == lines) return "";
    std::ostringstream diff;
    size_t first = 0;
    while (first < golden.size() && first < lines.size() && golden[first] == lines[first]) {
        ++first;
    }
    diff << relative << " differs at line " << first + 1 << " (golden " << golden.size()
         << " lines, actual " << lines.size() << " lines; QV_UPDATE_GOLDEN=1 rewrites it)\n";
    const size_t from = first >= 2 ? first - 2 : 0;
    for (size_t i = from; i < first + 3; ++i) {
        const bool inGolden = i < golden.size(), inActual = i < lines.size();
        // Stops once both sides have run out; if only one side ran out, its remaining lines still
        // print.
        if (!inGolden && !inActual) break;
        if (inGolden && inActual && golden[i] == lines[i]) {
            diff << "    " << i + 1 << "  " << golden[i] << "\n";
            continue;
        }
        // A differing index prints the golden line marked "-" and the actual line marked "+",
        // either of them absent if that side is shorter.
        if (inGolden) diff << "  - " << i + 1 << "  " << golden[i] << "\n";
        if (inActual) diff << "  + " << i + 1 << "  " << lines[i] << "\n";
    }
    return diff.str();
}

} // namespace TestFiles
