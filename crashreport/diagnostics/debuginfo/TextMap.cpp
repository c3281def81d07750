/*
 * Turns linker map text into segments, lines, publics and an entry point, one line at a time.
 * TTextMapParser is a small state machine: heading lines switch section_, and each other non-blank
 * line goes to the handler of the current section. The section list sets dataSegment_ and
 * secondCodeOffset_, which the segment, publics and line-number handlers then use to turn
 * "segment:offset" into addresses, so those values only apply to sections that come after it in
 * the text. Segments are sorted when the segment map is left, and publics are sorted in Finish.
 */
#include "crashreport/diagnostics/debuginfo/TextMap.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

#include <string>

namespace qv::diag {

namespace {

// Column positions below count from the first non-blank character of a line, from 0:
//   "0001:00401000 000456F8H .text                   CODE"             (section list)
//   "0001:00000000 0000F6A4 C=CODE     S=.text    G=(none)   M=System   ACBP=A9" (segments)
//   "0001:00000F54       System.TObject.Create"                        (publics)
//   "   123 0001:00001234   124 0001:0000123A"                          (line numbers)
//   "Program entry point at 0001:0004A8C4"
constexpr std::string_view kSectionListHeading =
    "Start         Length     Name                   Class";
// Each heading is found anywhere in the trimmed line, not only at its start.
constexpr std::string_view kSegmentMapHeading = "Detailed map of segments";
constexpr std::string_view kPublicsHeading = "Publics by Value";
constexpr std::string_view kLinesHeading = "Line numbers for ";
constexpr std::string_view kEntryHeading = "Program entry point at ";

enum class TSection { None, SectionList, SegmentMap, Publics, Lines };

// Tabs and all other control characters count as blanks; bytes of 0x80 and above do not, because
// of the unsigned cast.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1]))
        --n;
    return s.substr(0, n);
}

// At most nine digits, so the result (at most 999,999,999) cannot overflow uint32_t; empty text
// fails.
bool ParseDecimal(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    value = result;
    return true;
}

class TTextMapParser {
public:
    explicit TTextMapParser(TMapFile& table) : table_(table) {}

    void Line(std::string_view raw) {
        const std::string_view s = TrimLeft(raw);
        if (Heading(s)) return;
        if (s.empty()) {
            // Lists end at the first blank line after their entries.
            if (started_ && section_ != TSection::Publics) Enter(TSection::None);
            return;
        }
        // started_ records that the section has had an entry, so blank lines directly under a
        // heading do not end it, and the Publics section only ends at another heading.
        started_ = true;
        switch (section_) {
        case TSection::SectionList:
            SectionLine(s);
            break;
        case TSection::SegmentMap:
            SegmentLine(s);
            break;
        case TSection::Publics:
            PublicLine(s);
            break;
        case TSection::Lines:
            LineNumbers(s);
            break;
        case TSection::None:
            break;
        }
    }

    // Entering None also sorts the segments when the text ended inside the segment map.
    void Finish() {
        Enter(TSection::None);
        SortPublics(table_);
    }

private:
    bool Heading(std::string_view s) {
        if (s.find(kSectionListHeading) != std::string_view::npos) {
            Enter(TSection::SectionList);
        } else if (s.find(kSegmentMapHeading) != std::string_view::npos) {
            Enter(TSection::SegmentMap);
        } else if (s.find(kPublicsHeading) != std::string_view::npos) {
            Enter(TSection::Publics);
        } else if (const size_t at = s.find(kLinesHeading); at != std::string_view::npos) {
            const std::string_view rest = s.substr(at + kLinesHeading.size());
            const size_t open = rest.find('(');
            if (open == std::string_view::npos || rest.find(')', open) == std::string_view::npos)
                return false;
            Enter(TSection::Lines);
            // The first entry of each block skips the ascending-address check in LineGroup.
            firstInBlock_ = true;
        } else if (s.find(kEntryHeading) != std::string_view::npos) {
            Enter(TSection::None);
            uint32_t offset;
            // After the 23-character heading, the segment is at columns 23 to 26, the colon at 27
            // and the offset at 28 to 35. The segment is not read: "0001:0004A8C4" gives
            // baseOfCode + 0x4A8C4.
            if (s.size() >= 35 && s[27] == ':' && ParseHexField(s, 28, 8, offset))
                table_.entryPoint = table_.baseOfCode + offset;
        } else {
            return false;
        }
        return true;
    }

    void Enter(TSection section) {
        // Only leaving the segment map sorts, so the segments stay in text order while they are
        // being added.
        if (section_ == TSection::SegmentMap && section != TSection::SegmentMap)
            SortSegments(table_);
        section_ = section;
        started_ = false;
    }

    void SectionLine(std::string_view s) {
        uint32_t value;
        // The length sits at columns 14 to 21, followed by "H".
        if (s.find(".text") != std::string_view::npos && s.size() > 22 && s[4] == ':' &&
            s[13] == ' ' && s[22] == 'H' && ParseHexField(s, 14, 8, value)) {
            // Rounded up to a multiple of 4096: a length of 0x456F8 gives 0x46000, which is added
            // to offsets in segments after segment 1.
            secondCodeOffset_ = (value + 4095u) & ~4095u;
        }
        if (s.find(".data") != std::string_view::npos) {
            // The segment number at columns 0 to 3; anything outside 2 to 9 falls back to 2.
            if (!ParseDecimal(s.substr(0, 4), value) || value < 2 || value > 9) value = 2;
            dataSegment_ = value;
        }
    }

    // "M=C:\src\fMain   ACBP=A9" -> "fMain": after the last "=", "\" or "|" that comes before
    // the last word.
    static std::string SegmentName(std::string_view s) {
        const std::string_view line = TrimRight(s);
        const size_t lastBlank = line.find_last_of(' ');
        const std::string_view head =
            line.substr(0, lastBlank == std::string_view::npos ? 0 : lastBlank);
        const size_t cut = head.find_last_of("=\\|");
        return std::string(TrimRight(head.substr(cut == std::string_view::npos ? 0 : cut + 1)));
    }

    void SegmentLine(std::string_view s) {
        // Requires the fixed columns of the segment map layout and more than 72 characters.
        if (s.size() <= 72 || s[4] != ':' || s[13] != ' ' || s[22] != ' ' || s[23] != 'C' ||
            s[24] != '=')
            return;
        uint32_t segment, offset, length;
        if (!ParseHexField(s, 0, 4, segment) || !ParseHexField(s, 5, 8, offset) ||
            !ParseHexField(s, 14, 8, length))
            return;
        // Segment 1 is code at baseOfCode; segments between 1 and dataSegment_ are code shifted by
        // secondCodeOffset_; dataSegment_ is data at baseOfData; higher numbers are ignored. With
        // dataSegment_ 3 and offset 0x46000, "0002:00000100" gives baseOfCode + 0x46100.
        if (segment < 1 || segment > dataSegment_) return;
        if (segment > 1 && segment < dataSegment_) offset += secondCodeOffset_;
        const bool code = segment < dataSegment_;
        const TAddress start = (code ? table_.baseOfCode : table_.baseOfData) + offset;
        AddSegment(table_, code, start, length, SegmentName(s));
    }

    void PublicLine(std::string_view s) {
        if (s.size() <= 13 || s[4] != ':') return;
        std::string_view line = s;
        if (line.back() == ')') {
            const size_t open = line.rfind('(');
            // Without "(", rfind gives npos and substr keeps the whole line.
            line = line.substr(0, open);
        }
        line = TrimRight(line);
        size_t start = line.find_last_of(' ');
        start = start == std::string_view::npos ? 0 : start + 1;
        // The name is the last word, but it never starts before column 14, so the "0001:00000F54"
        // address is never taken as the name.
        if (start < 14) start = 14;
        if (start >= line.size()) return;
        std::string name(line.substr(start));
        uint32_t segment, offset;
        if (!ParseHexField(s, 0, 4, segment) || !ParseHexField(s, 5, 8, offset)) return;
        if (segment < 1 || segment > dataSegment_) return;
        const bool code = segment < dataSegment_;
        // Only with more than one code segment does the offset get shifted and the owning
        // segment's "name." prefix get removed: a public "System.TObject.Create" in segment
        // "System" becomes "TObject.Create".
        if (dataSegment_ > 2) {
            if (segment > 1 && segment < dataSegment_) offset += secondCodeOffset_;
            const TAddress address = (code ? table_.baseOfCode : table_.baseOfData) + offset;
            const TMfSegment owner = FindSegmentAt(table_, code, address);
            if (owner.inUse && !owner.name.empty() && StartsWithFolded(owner.name, name) &&
                name.size() > owner.name.size() && name[owner.name.size()] == '.')
                name.erase(0, owner.name.size() + 1);
        }
        // The public is stored with its segment-relative offset, not the full address.
        AddPublic(table_, code, std::move(name), offset);
    }

    void LineNumbers(std::string_view s) {
        size_t from = 0;
        for (;;) {
            while (from < s.size() && IsBlank(s[from]))
                ++from;
            const size_t colon = s.find(':', from);
            if (colon == std::string_view::npos) return;
            // Every colon in the line starts one group, so one line can hold several line-number
            // entries.
            LineGroup(s, from, colon);
            from = colon + 1;
        }
    }

    // One "123 0001:00001234" group whose colon is at `colon`.
    void LineGroup(std::string_view s, size_t from, size_t colon) {
        // The colon needs a blank five characters before it and eight characters after it. In "
        // 123 0001:00001234" the colon is at 11, the blank at 6, the digits at 3 to 5 give 123,
        // the segment is at 7 to 10 and the offset is at 12 to 19.
        if (colon < from + 5 || s.size() - colon - 1 < 8 || s[colon - 5] != ' ') return;
        const size_t numberEnd = colon - 5;
        size_t numberStart = numberEnd;
        while (numberStart > from && s[numberStart - 1] >= '0' && s[numberStart - 1] <= '9')
            --numberStart;
        uint32_t line, segment, offset;
        if (!ParseDecimal(s.substr(numberStart, numberEnd - numberStart), line) ||
            !ParseHexField(s, colon - 4, 4, segment) || !ParseHexField(s, colon + 1, 8, offset))
            return;
        // Only code segments carry lines; any segment from 2 on gets secondCodeOffset_ added,
        // whether or not dataSegment_ is larger than 2.
        if (segment < 1 || segment >= dataSegment_) return;
        const TAddress address =
            table_.baseOfCode + offset + (segment >= 2 ? secondCodeOffset_ : 0);
        auto& lines = table_.lines;
        // Within a block, entries whose address is not above the last stored one are dropped,
        // which keeps the list ascending.
        if (!firstInBlock_ && lines.Count() > 0 && address <= lines[lines.Count() - 1].address)
            return;
        firstInBlock_ = false;
        lines.Append(TMfLine{static_cast<int32_t>(line), address});
    }

    TMapFile& table_;
    TSection section_ = TSection::None;
    bool started_ = false;
    bool firstInBlock_ = false;
    // Without a section list, segment 1 is code and segment 2 is data.
    uint32_t dataSegment_ = 2;
    uint32_t secondCodeOffset_ = 0;
};

} // namespace

void ParseTextMap(TMapFile& table, std::string_view text) {
    TTextMapParser parser(table);
    size_t from = 0;
    // Using <= also passes the text after the last LF, and empty text still gives one empty line.
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        parser.Line(line);
        from = end + 1;
    }
    parser.Finish();
}

} // namespace qv::diag
