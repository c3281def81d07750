// The bug report as text: assembling header items and sections, reading and inserting header
// items in a finished text, and the "callstack crc" value. Portable and pure; nothing here fails
// except by std::bad_alloc.
//
// Layout of an assembled report (lines end with CR LF):
//   date/time        : 2026-12-13, 08:10:52, 7ms     header: names padded to the longest name,
//   computer name    : HOST                            then ": " and the content on one line
//   ...
//   <blank line>
//   main thread ($1A4):                                 each section: its name (":" added when
//   00401234 +012 Quorvane.exe fMain 12 +1 TMain.Go     it holds none) and its lines, trailing
//   .                                                   blanks removed, an empty line as "."
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TReportItem {
    std::string name;
    std::string content;
};
using TReportItems = std::vector<TReportItem>;

// CR LF, CR and LF become blanks and runs of blanks collapse to one (a header line's content).
std::string OneLineText(std::string_view text);

// The whole report: the header lines, then for each section CR LF CR LF, its name and its
// content lines. Items with an empty content are skipped (the field lists never hold them).
std::string AssembleReportText(const TReportItems& header, const TReportItems& sections);

// The content of a header item of a report text: the first line of the header (the part before
// the first blank line) that starts with name followed by blanks up to ":"; what follows ": " up
// to the end of the line. "" when there is no such line (the first line found with that name
// decides, as a name may begin another one: "processor" and "processors").
std::string ExtractHeaderItem(std::string_view report, std::string_view name);

// Inserts the line "name: content" after the header line of afterName, the name padded with
// blanks so that its ": " stands below that line's ": ". Nothing happens when afterName is not
// a header line or its line has no ": ".
void InsertHeaderItem(std::string& report, std::string_view name, std::string_view afterName,
                      std::string_view content);

// Whether the header item has different contents in the two reports.
bool HeaderItemsDiffer(std::string_view reportA, std::string_view reportB, std::string_view name);

// The three stack checksums as "callstack crc" shows them: "$0012ABCD, $..., $..." (31 chars).
std::string CallstackCrcText(const uint32_t checksums[3]);
inline constexpr size_t kCallstackCrcLength = 31;
// The placeholder until the report is complete.
inline constexpr const char* kCalculatedSoon = "will be calculated soon";

// The third checksum after another thread of a module carrying the crash reporter: standard
// CRC-32 (support/Crc32.h) over the four little-endian bytes of that thread's second checksum,
// continued from the current value.
uint32_t NextThirdChecksum(uint32_t third, uint32_t threadSecondChecksum);

// Eight upper-case hexadecimal digits.
std::string Hex8(uint32_t value);

// The lines of a text split at CR LF, CR or LF.
std::vector<std::string> SplitReportLines(std::string_view text);

} // namespace qv
