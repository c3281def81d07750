// Reads what the packing step needs from DWARF 2 to 5 as GCC writes it for i686 PE images:
// the out-of-line functions with their address ranges, names and declaring files, the
// outermost inlined calls inside them, and the line tables of every compile unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv::debugpack {

struct TDwarfSections {
    std::span<const uint8_t> info, abbrev, line, str, lineStr, ranges, rngLists, addr, strOffsets;
};

struct TAddressRange {
    uint64_t low = 0; // [low, high)
    uint64_t high = 0;
};

// A call that was inlined directly into an out-of-line function: where the inlined code lies
// and the line of the call in the function's own source.
struct TInlineSite {
    std::vector<TAddressRange> ranges;
    std::string callFile; // full path
    uint32_t callLine = 0;
};

struct TDwarfFunction {
    std::string name;        // as the debug information spells it, see TFunctionName
    std::string linkageName; // mangled name when there is one
    std::string file;        // full path of the declaring source file
    std::vector<TAddressRange> ranges;
    std::vector<TInlineSite> inlines;
    size_t unit = 0; // index into TDwarfInfo::units
};

struct TLineRow {
    uint64_t address = 0;
    uint32_t file = 0; // index into TCompileUnit::files
    uint32_t line = 0;
    bool isStmt = true;
    bool endSequence = false;
};

struct TCompileUnit {
    std::string name;
    std::vector<std::string> files; // full paths by line-table file number
    std::vector<TLineRow> rows;     // in program order; sequences end with endSequence rows
};

struct TDwarfInfo {
    std::vector<TCompileUnit> units;
    std::vector<TDwarfFunction> functions;
};

// False with a reason when a unit header, abbreviation table or line program cannot be read.
bool ReadDwarf(const TDwarfSections& sections, TDwarfInfo& info, std::string& error);

// Reads the line program at `offset` into `unit`; used by ReadDwarf.
bool ReadLineProgram(const TDwarfSections& sections, uint64_t offset, const std::string& compDir,
                     TCompileUnit& unit, std::string& error);

// Address ranges of DW_AT_ranges: a .debug_ranges offset (versions 2-4) or a .debug_rnglists
// offset (version 5), relative to `base` where the list says so.
bool ReadRanges(const TDwarfSections& sections, int version, uint8_t addressSize, uint64_t offset,
                uint64_t base, uint64_t addrBase, std::vector<TAddressRange>& ranges);

} // namespace qv::debugpack
