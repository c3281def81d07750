// Address and name lookups in one debug-information table. All lookups are read-only, take
// no lock and allocate only the strings they return; an empty or invalid table answers
// "none" (in-use flag 0, line 0, address 0, empty names).
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::diag {

// The segment of the wanted kind that contains `address`; a copy with inUse 0 when none.
TMfSegment FindSegmentAt(const TMapFile& table, bool code, TAddress address);

// The routine (or data symbol) that owns `address`: the last public at or below it, as long
// as `address` lies before that public's recorded end (address + length). When the public has
// a length (blobs of version 4 on) an address at or beyond its end answers "no routine"
// (inUse 0): alignment padding after a routine and code without debug information or symbol
// (another object file's routines) are nobody's, so callers such as a stack walker can trust
// a found routine to contain the address. A public of length 0 (older blobs, map, JDBG and
// TD32 files, which do not record ends) runs up to the next public; beyond the last public
// only addresses below a known top of code match. A copy with inUse 0 when none.
TMfPublic FindPublicAt(const TMapFile& table, TAddress address);

// Address of the public `name` inside a segment named `unit` (both of the wanted kind; unit
// names compare case-insensitively, public names exactly when `caseSensitive`). A unit name
// without "." is also tried with ".cpp", ".h" and ".c" appended. 0 when not found.
TAddress FindPublicByName(const TMapFile& table, bool code, std::string_view unit,
                          bool caseSensitive, std::string_view name);

// Line number at `address`: 0 when unknown; -1 when the table has no lines but the code
// segment says it has line information (minimal mode). When a line is found,
// `nextLineStart` is the address of the following line (else address + 1).
int32_t FindLineAt(const TMapFile& table, TAddress address, TAddress& nextLineStart);

// What one code address resolves to in a table.
struct TAddressInfo {
    std::string moduleFileName;
    std::string unit;
    std::string publicName;
    TAddress publicAddress = 0;
    uint32_t publicLength = 0; // 0 when no routine owns the address or its end is unknown
    int32_t line = 0;
};

// Fills `info` from a valid table (negative lines become 0); the routine is FindPublicAt's,
// so none beyond a recorded routine end. False for an invalid table.
bool DescribeAddressIn(const TMapFile& table, TAddress address, TAddressInfo& info);

// "Unit.Routine" when `address` is exactly the start of a public (the routine alone when the
// unit is unknown); in minimal mode " (module.exe)" follows. Empty otherwise.
std::string ProcNameIn(const TMapFile& table, TAddress address);

// The cached line lookup: nothing happens when `line` is non-zero and `address` lies in
// [rangeStart, rangeEnd). Otherwise `line` becomes the line at `address` (0 when unknown),
// rangeStart the address and rangeEnd the start of the next line. `table` may be null.
void LineNumberIn(const TMapFile* table, TAddress address, int32_t& line, TAddress& rangeStart,
                  TAddress& rangeEnd);

// The search order shared by all address lookups: the middle entry first, then steps of half
// the middle (rounded up), halving and rounding up, and two final steps of 1. `decide(index)`
// answers -1 (look lower), 0 (found) or +1 (look higher). Returns the index found or -1.
template <class Decide> int32_t SearchTable(int32_t count, Decide decide) {
    if (count <= 0) return -1;
    int32_t index = count / 2;
    int32_t step = (index + 1) / 2;
    int onesLeft = 2;
    for (;;) {
        const int direction = decide(index);
        if (direction == 0) return index;
        if (step == 0 || onesLeft == 0) return -1;
        if (step == 1) --onesLeft;
        index += direction * step;
        if (index < 0) index = 0;
        if (index >= count) index = count - 1;
        step = (step + 1) / 2;
    }
}

} // namespace qv::diag
