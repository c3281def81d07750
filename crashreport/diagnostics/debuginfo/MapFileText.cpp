/*
 * Splits paths into their file-name part and extension, and reads fixed-width hexadecimal fields;
 * both extension helpers cut at ExtensionStart, which only counts a dot inside the file-name part.
 */
#include "crashreport/diagnostics/debuginfo/MapFileText.h"

namespace qv::diag {

std::string_view FileNamePart(std::string_view path) {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

static size_t ExtensionStart(std::string_view path) {
    // A dot in a directory name is ignored: for "a.b\c" nameStart is 4, and the dot at 1 lies
    // before it, so the path has no extension.
    const size_t nameStart = path.size() - FileNamePart(path).size();
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot < nameStart ? path.size() : dot;
}

std::string ChangeExtension(std::string_view path, std::string_view extension) {
    std::string result(path.substr(0, ExtensionStart(path)));
    result += extension;
    return result;
}

std::string WithoutExtension(std::string_view path) {
    return std::string(path.substr(0, ExtensionStart(path)));
}

bool ParseHexField(std::string_view text, size_t pos, size_t digits, uint32_t& value) {
    // Checking pos first keeps text.size() - pos from wrapping; on any failure `value` is left
    // unchanged.
    if (pos > text.size() || text.size() - pos < digits) return false;
    uint32_t result = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        // Each digit shifts in four bits: "1F" gives 0x1, then 0x1F = 31.
        result = result << 4 | digit;
    }
    value = result;
    return true;
}

} // namespace qv::diag
