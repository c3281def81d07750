/*
 * Byte-wise text helpers for a single-byte code page: case folding and folded comparison,
 * splitting file names and extensions from paths, and parsing fixed-width hex fields. Folding maps
 * capitals to lower case, so SameFolded and StartsWithFolded compare names regardless of case.
 */
#include "crashreport/diagnostics/MapFileText.h"

namespace qv::diag {

unsigned char FoldChar(unsigned char c) {
    // A–Z and 0xC0..0xDE except 0xD7 lie 0x20 below their lower-case forms; the switch covers four
    // capitals outside that block.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    switch (c) {
    case 0x8A:
        return 0x9A; // S caron
    case 0x8C:
        return 0x9C; // OE
    case 0x8E:
        return 0x9E; // Z caron
    case 0x9F:
        return 0xFF; // Y diaeresis
    default:
        return c;
    }
}

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(static_cast<unsigned char>(a[i])) !=
            FoldChar(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameFolded(text.substr(0, prefix.size()), prefix);
}

std::string_view FileNamePart(std::string_view path) {
    // Backslash, slash and colon all end a folder or drive part.
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

static size_t ExtensionStart(std::string_view path) {
    const size_t nameStart = path.size() - FileNamePart(path).size();
    const size_t dot = path.rfind('.');
    // A dot counts only inside the file-name part: "dir.v1\map" has no extension, so its whole
    // length is returned.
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
    // Fails unless all digits characters exist from pos; value is left unchanged on any failure,
    // and "0040" read as four digits gives 0x40.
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
        result = result << 4 | digit;
    }
    value = result;
    return true;
}

} // namespace qv::diag
