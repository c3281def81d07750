// The report's texts: durations, the assembled layout, header items in a finished text, the
// stack checksums, the register and stack-dump sections.
#include "crashreport/pipeline/BugReportSections.h"
#include "crashreport/pipeline/DurationText.h"
#include "crashreport/pipeline/ReportText.h"
#include "support/Crc32.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// DurationText keeps the largest non-zero unit and the unit directly below it, drops that second
// unit when it is zero, and ends every unit with a space. For 400 days plus 59 seconds the unit
// below days is hours, which is zero, so the seconds never appear and the text is "400 days ".
// Zero seconds gives the empty string.
TEST(DurationText, TwoLargestUnitsAndPlurals) {
    struct Case {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1 second "},
        {59, "59 seconds "},
        {60, "1 minute "},
        {61, "1 minute 1 second "},
        {3599, "59 minutes 59 seconds "},
        {3600, "1 hour "},
        {3660, "1 hour 1 minute "},
        {7199, "1 hour 59 minutes "}, // seconds are below the two largest units
        {86399, "23 hours 59 minutes "},
        {86400, "1 day "},
        {90061, "1 day 1 hour "},
        {2 * 86400 + 2 * 3600, "2 days 2 hours "},
        {400 * 86400ull + 59, "400 days "},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(DurationText(cases[i].seconds), cases[i].text) << "case " << i;
}

// Empty header items are dropped and the other names are padded to the longest one. "exception
// message" has 17 characters, so "x" gets 16 spaces before its colon. Every run of CR, LF and
// spaces inside a header value becomes one space. In sections, a lone CR or LF also ends a line
// and trailing spaces are cut. An empty line becomes ".", and an empty section is left out. A
// title that already holds a colon gets none appended, and the text ends without CR LF.
TEST(ReportText, HeaderPaddedToTheLongestNameSectionsWithDotsForEmptyLines) {
    const TReportItems header = {{"date/time", "2026-12-13, 08:10:52, 7ms"},
                                 {"empty", ""},
                                 {"exception message", "two\r\nlines  and\rmore\nbreaks"},
                                 {"x", "y"}};
    const TReportItems sections = {{"main thread ($1A4)", "line 1   \r\n\r\nline 3"},
                                   {"plugin: with colon", "a\n\nb\r\rc"},
                                   {"nothing", ""}};
    EXPECT_EQ(AssembleReportText(header, sections),
              "date/time        : 2026-12-13, 08:10:52, 7ms\r\n"
              "exception message: two lines and more breaks\r\n"
              "x                : y\r\n"
              "\r\n"
              "main thread ($1A4):\r\n"
              "line 1\r\n"
              ".\r\n"
              "line 3\r\n"
              "\r\n"
              "plugin: with colon\r\n"
              "a\r\n"
              ".\r\n"
              "b\r\n"
              ".\r\n"
              "c");
}

// A finished report: the header with its colons aligned at column 15, a blank line, then a
// section. The section's last line looks like a "version" item, so a look-up must stop at the
// blank line that ends the header.
constexpr const char* kReport = "date/time      : 2026-12-13, 08:10:52, 7ms\r\n"
                                "processors     : 2x Intel\r\n"
                                "version        : 1.0\r\n"
                                "callstack crc  : $00000001, $00000002, $00000003\r\n"
                                "exception class: EAccessViolation\r\n"
                                "\r\n"
                                "main thread ($1):\r\n"
                                "version: not a header item";

TEST(ReportText, ExtractHeaderItem) {
    struct Case {
        const char* name;
        const char* content;
    } cases[] = {
        {"date/time", "2026-12-13, 08:10:52, 7ms"}, // the first line has no CR LF before it
        {"processors", "2x Intel"},
        {"processor", ""}, // "processors" is found first and is another name
        {"version", "1.0"},
        {"exception class", "EAccessViolation"},
        {"main thread ($1)", ""}, // sections are not header items
        {"count", ""},
        {"", ""},
    };
    // Each name is searched at a line start and only its first hit is checked. "processor" first
    // meets "processors", whose next character is not a colon, so the result is empty rather than
    // a later match.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ExtractHeaderItem(kReport, cases[i].name), cases[i].content) << "case " << i;
    // Spaces between the name and the colon are skipped whether or not the name was padded.
    EXPECT_EQ(ExtractHeaderItem("a:b\r\nname : x", "name"), "x");
    // Anything other than spaces between the name and the colon means no match.
    EXPECT_EQ(ExtractHeaderItem("name x: y", "name"), "");
}

// The new item goes on the line after the named item, padded to the existing colon column.
TEST(ReportText, InsertHeaderItemAlignsTheColon) {
    std::string report = kReport;
    InsertHeaderItem(report, "count", "callstack crc", "2");
    EXPECT_NE(report.find("callstack crc  : $00000001, $00000002, $00000003\r\n"
                          "count          : 2\r\n"
                          "exception class"),
              std::string::npos)
        << report;
    EXPECT_EQ(ExtractHeaderItem(report, "count"), "2");
    // Line breaks in an inserted value collapse to single spaces, as they do when a report is
    // assembled.
    InsertHeaderItem(report, "a very long item name", "count", "x\r\ny");
    EXPECT_EQ(ExtractHeaderItem(report, "a very long item name"), "x y");
    const std::string before = report;
    // If the anchor item is missing, or the anchor is a section title rather than a header item,
    // the report is left unchanged.
    InsertHeaderItem(report, "z", "missing", "1");
    InsertHeaderItem(report, "z", "main thread ($1)", "1");
    EXPECT_EQ(report, before);
}

TEST(ReportText, HeaderItemsDiffer) {
    std::string other = kReport;
    other.replace(other.find("1.0"), 3, "1.1");
    EXPECT_TRUE(HeaderItemsDiffer(kReport, other, "version"));
    EXPECT_FALSE(HeaderItemsDiffer(kReport, other, "exception class"));
    // An item absent from both reports counts as equal, since both extract as empty.
    EXPECT_FALSE(HeaderItemsDiffer(kReport, other, "count"));
    // An item present in one report and absent from the other counts as different.
    EXPECT_TRUE(HeaderItemsDiffer(kReport, "date/time: x", "processors"));
}

TEST(ReportText, CallstackCrcAndTheThirdChecksum) {
    const uint32_t checksums[3] = {0x12ab, 0xFFFFFFFF, 0};
    const std::string text = CallstackCrcText(checksums);
    EXPECT_EQ(text, "$000012AB, $FFFFFFFF, $00000000");
    // Each checksum is "$" plus 8 upper-case hex digits, and the three are joined by ", ", so the
    // length is 3 × 9 + 2 × 2 = 31.
    EXPECT_EQ(text.size(), kCallstackCrcLength);
    // Continuing the CRC equals the CRC of the concatenated little-endian words.
    const uint8_t bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE};
    const uint32_t first = Crc32(bytes, 4);
    EXPECT_EQ(NextThirdChecksum(first, 0xDEADBEEF), Crc32(bytes, 8));
    // Starting from 0 gives the plain CRC of the single word.
    EXPECT_EQ(NextThirdChecksum(0, 0x12345678), Crc32(bytes, 4));
}

TEST(ReportText, CpuRegisters) {
    TCpuRegisters r;
    r.eax = 1, r.ebx = 0xB, r.ecx = 0xC, r.edx = 0xD, r.esi = 0x51, r.edi = 0xD1;
    r.eip = 0x401000, r.esp = 0x12FF00, r.ebp = 0xFFFFFFFF;
    // One line per register, "name = " followed by 8 upper-case hex digits, with no CR LF after
    // the last line.
    EXPECT_EQ(CpuRegistersText(r), "eax = 00000001\r\nebx = 0000000B\r\necx = 0000000C\r\n"
                                   "edx = 0000000D\r\nesi = 00000051\r\nedi = 000000D1\r\n"
                                   "eip = 00401000\r\nesp = 0012FF00\r\nebp = FFFFFFFF");
}

// Each row holds 16 bytes: a 10-character address column, two halves of eight "hh " groups with "-
// " between them, one space, then the characters. Space and other unprintable bytes show as ".",
// while '~' (126) is shown. A short last row is padded so its character column lines up.
TEST(ReportText, StackDumpLines) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16 + 11; ++i)
        bytes.push_back(static_cast<uint8_t>(i == 0 ? 'A' : i == 1 ? ' ' : i == 2 ? 126 : i + 30));
    EXPECT_EQ(StackDumpText(0x12FF70, bytes),
              "0012FF70  41 20 7E 21 22 23 24 25 - 26 27 28 29 2A 2B 2C 2D  A.~!\"#$%&'()*+,-\r\n"
              "0012FF80  2E 2F 30 31 32 33 34 35 - 36 37 38                 ./012345678");
    std::vector<uint8_t> short8(8, 0);
    std::string eight = "00000000  ";
    for (int i = 0; i < 8; ++i)
        eight += "00 ";
    // With no second half the "- " separator is replaced by two spaces.
    eight += "  " + std::string(8 * 3, ' ') + " ........";
    EXPECT_EQ(StackDumpText(0, short8), eight);
    // The dump stops at 20 rows (320 of the 1000 bytes). Each row is 77 characters and the rows
    // are joined by 19 CR LF pairs.
    EXPECT_EQ(StackDumpText(0, std::vector<uint8_t>(1000, 0x90)).size(),
              20 * (10 + 16 * 3 + 2 + 1 + 16) + 19 * 2);
    EXPECT_EQ(StackDumpText(0, {}), "");
}

} // namespace
} // namespace qv
