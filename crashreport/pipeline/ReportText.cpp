/*
 * Builds and reads the plain-text bug report. AssembleReportText writes header lines with aligned
 * colons, then sections each preceded by CR LF CR LF. ExtractHeaderItem and InsertHeaderItem find
 * a header line again in a finished text in four steps: limit the search to the part before the
 * first blank line, find the name at a line start, allow only blanks before ":", and require ": "
 * after it. Hex8 and CallstackCrcText format the stack checksums, and NextThirdChecksum chains a
 * CRC-32 over each further thread's second checksum.
 */
#include "crashreport/pipeline/ReportText.h"

#include "support/Crc32.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// The header: everything before the first blank line.
std::string_view HeaderPart(std::string_view report) {
    const size_t end = report.find(kBlankLine);
    // Without a blank line, the whole report counts as header.
    return end == std::string_view::npos ? report : report.substr(0, end);
}

// Start of the header line of name (0 or just after a CR LF), or npos. Only the first line that
// begins with name is looked at.
size_t FindHeaderLine(std::string_view header, std::string_view name) {
    // An empty name would match at position 0 of every header.
    if (name.empty()) return std::string_view::npos;
    size_t start = std::string_view::npos;
    if (header.substr(0, name.size()) == name) {
        start = 0;
    } else {
        // Prefixing CR LF forces the match to a line start, so the name appearing inside another
        // line's content is not found.
        const std::string needle = std::string(kLineBreak) + std::string(name);
        const size_t hit = header.find(needle);
        if (hit != std::string_view::npos) start = hit + kLineBreak.size();
    }
    return start;
}

// Position of the ":" of the line of name starting at lineStart, or npos when other characters
// than blanks stand between the name and the colon.
size_t ColonAfterName(std::string_view text, size_t lineStart, size_t nameLength) {
    size_t at = lineStart + nameLength;
    // Only spaces, the padding that AssembleReportText adds, may follow the name. Example:
    // searching "processor" on the line "processors : 4" stops at "s" and gives npos.
    while (at < text.size() && text[at] == ' ')
        ++at;
    return at < text.size() && text[at] == ':' ? at : std::string_view::npos;
}

void AppendSectionLines(std::string& out, std::string_view content) {
    for (std::string& line : SplitReportLines(content)) {
        // Trailing blanks are cut and an empty line becomes ".". No section line is empty, so CR
        // LF CR LF inside the text only ever separates sections.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        out += kLineBreak;
        out += line.empty() ? std::string(".") : line;
    }
}

} // namespace

std::vector<std::string> SplitReportLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // i runs up to size inclusive, so the last piece is always emitted. "a\nb" gives "a","b";
    // "a\n" gives "a",""; "" gives one empty line.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one break, while CR CR counts as two.
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return lines;
}

std::string OneLineText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char shown = (c == '\r' || c == '\n') ? ' ' : c;
        // Original spaces collapse as well. Example: "a \r\nb" becomes "a b".
        if (shown == ' ' && !out.empty() && out.back() == ' ') continue;
        out += shown;
    }
    return out;
}

std::string AssembleReportText(const TReportItems& header, const TReportItems& sections) {
    size_t width = 0;
    for (const TReportItem& item : header)
        if (!item.content.empty()) width = std::max(width, item.name.size());
    std::string out;
    for (const TReportItem& item : header) {
        if (item.content.empty()) continue;
        // CR LF goes only between header lines. With no header at all, the text starts with the
        // first section's blank line.
        if (!out.empty()) out += kLineBreak;
        out += item.name;
        out.append(width - item.name.size(), ' ');
        out += ": ";
        out += OneLineText(item.content);
    }
    for (const TReportItem& section : sections) {
        if (section.content.empty()) continue;
        out += kBlankLine;
        out += section.name;
        // A name that already holds ":" is left as it is, e.g. "main thread ($1A4):".
        if (section.name.find(':') == std::string::npos) out += ':';
        AppendSectionLines(out, section.content);
    }
    return out;
}

std::string ExtractHeaderItem(std::string_view report, std::string_view name) {
    const std::string_view header = HeaderPart(report);
    const size_t start = FindHeaderLine(header, name);
    if (start == std::string_view::npos) return {};
    const size_t colon = ColonAfterName(header, start, name.size());
    if (colon == std::string_view::npos || colon + 1 >= header.size() || header[colon + 1] != ' ')
        return {};
    // The content runs from after ": " to the next CR or LF, or to the end of the header.
    size_t end = header.find_first_of("\r\n", colon + 2);
    if (end == std::string_view::npos) end = header.size();
    return std::string(header.substr(colon + 2, end - colon - 2));
}

void InsertHeaderItem(std::string& report, std::string_view name, std::string_view afterName,
                      std::string_view content) {
    const std::string_view header = HeaderPart(report);
    const size_t start = FindHeaderLine(header, afterName);
    if (start == std::string_view::npos) return;
    const size_t colon = ColonAfterName(header, start, afterName.size());
    if (colon == std::string_view::npos || colon + 1 >= header.size() || header[colon + 1] != ' ')
        return;
    // The new line, which starts with CR LF, goes just before the end of afterName's line.
    size_t lineEnd = header.find(kLineBreak, colon);
    if (lineEnd == std::string_view::npos) lineEnd = header.size();
    std::string line(kLineBreak);
    line += name;
    // column is the padded name width of afterName's line. Example: "computer name    : HOST"
    // gives 17, so "user" gets 13 blanks. A longer name is not padded, and its colon stands
    // further right.
    const size_t column = colon - start;
    if (name.size() < column) line.append(column - name.size(), ' ');
    line += ": ";
    line += OneLineText(content);
    report.insert(lineEnd, line);
}

bool HeaderItemsDiffer(std::string_view reportA, std::string_view reportB, std::string_view name) {
    return ExtractHeaderItem(reportA, name) != ExtractHeaderItem(reportB, name);
}

std::string Hex8(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    // Digits are filled right to left from the lowest nibble: 0x12AB gives "000012AB".
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 15];
    return text;
}

// Appended in order: GCC 12 at -O3 warns falsely (-Wrestrict, bug 105329) on "text" + string.
std::string CallstackCrcText(const uint32_t checksums[3]) {
    std::string text;
    for (int i = 0; i < 3; ++i) {
        // Each value takes "$" plus 8 digits (9 chars), and ", " separates them: 27 + 4 = 31 =
        // kCallstackCrcLength.
        text += i ? ", $" : "$";
        text += Hex8(checksums[i]);
    }
    return text;
}

uint32_t NextThirdChecksum(uint32_t third, uint32_t threadSecondChecksum) {
    // The bytes are taken little-endian by shifting, whatever the host byte order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(threadSecondChecksum),
                              static_cast<uint8_t>(threadSecondChecksum >> 8),
                              static_cast<uint8_t>(threadSecondChecksum >> 16),
                              static_cast<uint8_t>(threadSecondChecksum >> 24)};
    // The complement before and after undoes the CRC-32 pre- and post-inversion, so each result
    // can be passed back as third to continue the chain.
    return ~Crc32Update(~third, bytes, sizeof bytes);
}

} // namespace qv
