/*
 * Builds and tidies the lists of a TMapFile. Readers append entries through AddSegment and
 * AddPublic, the Sort functions order the lists, and MergeSegments compacts the sorted segment
 * list. AddPublic looks up each public's segment, so segments must be added and sorted before any
 * public is added. A reader that gives up calls ClearLists to empty all three lists.
 */
#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include "crashreport/diagnostics/debuginfo/Demangle.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

#include <algorithm>

namespace qv::diag {

void SortSegments(TMapFile& table) {
    std::sort(table.segments.begin(), table.segments.end(),
              [](const TMfSegment& a, const TMfSegment& b) {
                  // Code segments (code 1) sort before data segments, which is the order the
                  // search in FindSegmentAt expects.
                  if (a.code != b.code) return a.code > b.code;
                  if (a.start != b.start) return a.start < b.start;
                  return a.length > b.length;
              });
}

void SortPublics(TMapFile& table) {
    std::sort(table.publics.begin(), table.publics.end(),
              [](const TMfPublic& a, const TMfPublic& b) { return a.address < b.address; });
}

void SortLines(TMapFile& table) {
    std::sort(table.lines.begin(), table.lines.end(),
              [](const TMfLine& a, const TMfLine& b) { return a.address < b.address; });
}

void MergeSegments(TMapFile& table, TMergeMode mode) {
    auto& list = table.segments;
    const int32_t count = list.Count();
    if (count < 2) return;
    int32_t kept = 0;
    // `kept` indexes the last retained entry. Each `next` entry replaces it, is absorbed into it,
    // or is moved into the slot after it, so the list compacts in place.
    for (int32_t next = 1; next < count; ++next) {
        TMfSegment& a = list[kept];
        TMfSegment& b = list[next];
        if (a.length == 0 || a.start == b.start) {
            a = std::move(b);
            continue;
        }
        // Example: a at 0x1000 with length 0x300, and b at 0x1200 with length 0x100, same kind and
        // name. a is cut to 0x200, then joined to 0x300, so it covers 0x1000 to 0x1300 and b is
        // dropped. With different names, a keeps 0x200 and b follows it.
        if (a.code == b.code && b.start > a.start) {
            const uint64_t aEnd = uint64_t{a.start} + a.length;
            if (mode == TMergeMode::GapClosing || aEnd >= b.start) {
                a.length = b.start - a.start;
                if (SameTextFolded(a.name, b.name)) {
                    const uint64_t joined = uint64_t{a.length} + b.length;
                    // The sum is capped so that a very long join cannot wrap to a short length.
                    a.length = joined > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(joined);
                    continue;
                }
            }
        }
        ++kept;
        if (kept != next) list[kept] = std::move(list[next]);
    }
    // Moved-from entries past `kept` stay in storage but lie outside the count.
    list.Truncate(kept + 1);
}

void AddSegment(TMapFile& table, bool code, TAddress start, uint32_t length, std::string name,
                uint8_t lineInfo) {
    if (!code && table.codeOnly) return;
    TMfSegment segment;
    segment.inUse = 1;
    segment.code = code ? 1 : 0;
    segment.start = start;
    segment.length = length;
    segment.name = std::move(name);
    segment.lineInfo = lineInfo;
    table.segments.Append(std::move(segment));
}

namespace {

// Compiler-generated helper symbols of the "@$x?$" form carry no routine.
bool IsHelperSymbol(const std::string& name) {
    // name[3] may be any character.
    return name.size() >= 6 && name[0] == '@' && name[1] == '$' && name[2] == 'x' && name[4] == '$';
}

} // namespace

bool AddPublic(TMapFile& table, bool code, std::string name, TAddress address, bool absolute) {
    if (!code && table.codeOnly) return false;
    if (IsHelperSymbol(name)) return false;
    std::string unit;
    std::string demangled = DemangleSymbol(name, unit);
    // This is 32-bit unsigned addition onto the module's base. Segment starts are already
    // absolute, so the lookup below compares like with like.
    if (!absolute) address += code ? table.baseOfCode : table.baseOfData;
    const TMfSegment segment = FindSegmentAt(table, code, address);
    if (segment.inUse) {
        if (demangled == segment.name) {
            demangled = "initialization";
        } else if (!unit.empty() && !SameTextFolded(unit, segment.name)) {
            demangled = unit + "." + demangled;
        }
    }
    TMfPublic entry;
    entry.inUse = 1;
    entry.code = code ? 1 : 0;
    entry.name = std::move(demangled);
    entry.address = address;
    table.publics.Append(std::move(entry));
    return true;
}

void ClearLists(TMapFile& table) {
    table.segments.Clear();
    table.publics.Clear();
    table.lines.Clear();
}

} // namespace qv::diag
