/*
 * Answers address and name queries against a filled table whose lists are sorted as MapFile's Sort
 * functions order them. Every address lookup runs SearchTable with its own decide function:
 * FindSegmentAt finds the containing segment, and PublicIndexAt and LineIndexAt find the last
 * entry at or below an address. FindLineAt checks the found line against its code segment.
 * DescribeAddressIn and ProcNameIn combine segment and public. LineNumberIn caches a line together
 * with its address range.
 */
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

namespace qv::diag {

TMfSegment FindSegmentAt(const TMapFile& table, bool code, TAddress address) {
    const uint8_t kind = code ? 1 : 0;
    const int32_t found = SearchTable(table.segments.Count(), [&](int32_t i) {
        const TMfSegment& probe = table.segments[i];
        // Code segments sort first, so a data probe while looking for code means look lower. A
        // code probe while looking for data falls through to +1.
        if ((code && !probe.code) || (probe.code == kind && address < probe.start)) return -1;
        // Here address >= start, so the unsigned difference is the offset. Example: start 0x401000
        // with length 0x200 matches 0x401000 to 0x4011FF.
        if (probe.code == kind && address - probe.start < probe.length) return 0;
        return 1;
    });
    return found < 0 ? TMfSegment{} : table.segments[found];
}

namespace {

// Index of the last public at or below `address`, as FindPublicAt defines it.
int32_t PublicIndexAt(const TMapFile& table, TAddress address) {
    const int32_t count = table.publics.Count();
    return SearchTable(count, [&](int32_t i) {
        if (address < table.publics[i].address) return -1;
        if (i == count - 1) {
            // The last entry has no successor to bound it, so topOfCode does. When topOfCode is 0,
            // the last entry covers every higher address.
            return table.topOfCode == 0 || address < table.topOfCode ? 0 : 1;
        }
        return address < table.publics[i + 1].address ? 0 : 1;
    });
}

int32_t LineIndexAt(const TMapFile& table, TAddress address) {
    const int32_t count = table.lines.Count();
    return SearchTable(count, [&](int32_t i) {
        if (address < table.lines[i].address) return -1;
        if (i == count - 1) {
            return table.topOfCode == 0 || address < table.topOfCode ? 0 : 1;
        }
        return address < table.lines[i + 1].address ? 0 : 1;
    });
}

TAddress FindPublicInUnit(const TMapFile& table, bool code, std::string_view unit,
                          bool caseSensitive, std::string_view name) {
    const uint8_t kind = code ? 1 : 0;
    for (const TMfSegment& segment : table.segments) {
        if (segment.code != kind || !SameTextFolded(segment.name, unit)) continue;
        const uint64_t end = uint64_t{segment.start} + segment.length;
        for (const TMfPublic& pub : table.publics) {
            // The segment end is inclusive, so a public exactly at start + length still counts.
            if (pub.code != kind || pub.address < segment.start || pub.address > end) continue;
            if (caseSensitive ? pub.name == name : SameTextFolded(pub.name, name))
                return pub.address;
        }
    }
    return 0;
}

} // namespace

TMfPublic FindPublicAt(const TMapFile& table, TAddress address) {
    const int32_t found = PublicIndexAt(table, address);
    if (found < 0) return TMfPublic{};
    // Example: a public at 0x401000 of length 0x40 owns addresses up to 0x40103F, and 0x401040
    // answers none.
    const TMfPublic& pub = table.publics[found];
    // Past a recorded end the bytes belong to no routine: naming the one before would blame
    // padding or another object file's code on it.
    if (pub.length != 0 && address - pub.address >= pub.length) return TMfPublic{};
    return pub;
}

TAddress FindPublicByName(const TMapFile& table, bool code, std::string_view unit,
                          bool caseSensitive, std::string_view name) {
    TAddress found = FindPublicInUnit(table, code, unit, caseSensitive, name);
    if (found != 0 || unit.find('.') != std::string_view::npos) return found;
    // The first extension that finds the public wins.
    for (const char* extension : {".cpp", ".h", ".c"}) {
        const std::string withExtension = std::string(unit) + extension;
        found = FindPublicInUnit(table, code, withExtension, caseSensitive, name);
        if (found != 0) return found;
    }
    return 0;
}

int32_t FindLineAt(const TMapFile& table, TAddress address, TAddress& nextLineStart) {
    // With no lines, nextLineStart is left as the caller passed it.
    if (table.lines.Count() == 0) {
        const TMfSegment segment = FindSegmentAt(table, true, address);
        return segment.inUse && segment.lineInfo ? -1 : 0;
    }
    nextLineStart = address + 1;
    // A single line entry is never reported: the answer is 0, with nextLineStart at address + 1.
    if (table.lines.Count() == 1) return 0;
    const int32_t found = LineIndexAt(table, address);
    if (found < 0) return 0;
    const TMfLine& line = table.lines[found];
    const TMfSegment segment = FindSegmentAt(table, true, address);
    // The line must lie within the code segment holding the address (end inclusive), so the last
    // line of an earlier segment is not reported for a later one.
    if (!segment.inUse || line.address < segment.start ||
        uint64_t{line.address} > uint64_t{segment.start} + segment.length)
        return 0;
    if (found + 1 < table.lines.Count()) nextLineStart = table.lines[found + 1].address;
    return line.line;
}

bool DescribeAddressIn(const TMapFile& table, TAddress address, TAddressInfo& info) {
    // Reset first, so a false result leaves `info` empty.
    info = TAddressInfo{};
    if (!table.valid) return false;
    info.moduleFileName = table.moduleFileName;
    // The unit comes from the code segments even for a data address.
    info.unit = FindSegmentAt(table, true, address).name;
    const TMfPublic pub = FindPublicAt(table, address);
    info.publicName = pub.name;
    info.publicAddress = pub.address;
    info.publicLength = pub.length;
    TAddress next = 0;
    const int32_t line = FindLineAt(table, address, next);
    info.line = line < 0 ? 0 : line;
    return true;
}

std::string ProcNameIn(const TMapFile& table, TAddress address) {
    const TMfPublic pub = FindPublicAt(table, address);
    // Only the exact start of an in-use public names a routine; addresses inside it give an empty
    // string.
    if (!pub.inUse || pub.address != address) return {};
    const std::string unit = FindSegmentAt(table, true, address).name;
    std::string name = unit.empty() ? pub.name : unit + "." + pub.name;
    // A name containing '%' gets the file part of the module name appended.
    if (name.find('%') != std::string::npos && !table.moduleFileName.empty()) {
        name += " (" + std::string(FileNamePart(table.moduleFileName)) + ")";
    }
    return name;
}

void LineNumberIn(const TMapFile* table, TAddress address, int32_t& line, TAddress& rangeStart,
                  TAddress& rangeEnd) {
    // Address 0 leaves all three outputs untouched.
    if (address == 0) return;
    if (line != 0 && rangeStart <= address && address < rangeEnd) return;
    TAddress next = address + 1;
    const int32_t found = table ? FindLineAt(*table, address, next) : 0;
    line = found < 0 ? 0 : found;
    rangeStart = address;
    rangeEnd = next;
}

} // namespace qv::diag
