// DWARF compile units: abbreviations, the DIE tree (only the entries that name or place code
// are kept), functions with their ranges and outermost inlined calls.
#include "tools/debugpack/ByteReader.h"
#include "tools/debugpack/Dwarf.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace qv::debugpack {

namespace {

// DWARF tag codes of the entries this reader keeps; the values are fixed by the DWARF standard.
enum : uint64_t {
    kTagClass = 0x02,
    kTagLexicalBlock = 0x0b,
    kTagCompileUnit = 0x11,
    kTagStructure = 0x13,
    kTagUnion = 0x17,
    kTagInlined = 0x1d,
    kTagSubprogram = 0x2e,
    kTagNamespace = 0x39,
    kTagPartialUnit = 0x3c,
};
// DWARF attribute codes whose values are kept for a kept entry, including the vendor linkage-name
// attribute next to DW_AT_linkage_name.
enum : uint64_t {
    kAtName = 0x03,
    kAtStmtList = 0x10,
    kAtLowPc = 0x11,
    kAtHighPc = 0x12,
    kAtCompDir = 0x1b,
    kAtAbstractOrigin = 0x31,
    kAtDecl = 0x3c,
    kAtDeclFile = 0x3a,
    kAtSpecification = 0x47,
    kAtRanges = 0x55,
    kAtCallFile = 0x58,
    kAtCallLine = 0x59,
    kAtLinkageName = 0x6e,
    kAtStrOffsetsBase = 0x72,
    kAtAddrBase = 0x73,
    kAtRnglistsBase = 0x74,
    kAtMipsLinkageName = 0x2007,
};

// Only tags that hold code, name a scope or start a unit are stored as a TDie. Every other entry
// is still decoded so the reader stays in step, but its values are dropped.
bool KeptTag(uint64_t tag) {
    switch (tag) {
    case kTagClass:
    case kTagLexicalBlock:
    case kTagCompileUnit:
    case kTagStructure:
    case kTagUnion:
    case kTagInlined:
    case kTagSubprogram:
    case kTagNamespace:
    case kTagPartialUnit:
        return true;
    default:
        return false;
    }
}

// Filter applied after each form is read: values of other attributes are discarded even on kept
// entries, which keeps the per-DIE value list short.
bool InterestingAttribute(uint64_t at) {
    switch (at) {
    case kAtName:
    case kAtStmtList:
    case kAtLowPc:
    case kAtHighPc:
    case kAtCompDir:
    case kAtAbstractOrigin:
    case kAtDecl:
    case kAtDeclFile:
    case kAtSpecification:
    case kAtRanges:
    case kAtCallFile:
    case kAtCallLine:
    case kAtLinkageName:
    case kAtStrOffsetsBase:
    case kAtAddrBase:
    case kAtRnglistsBase:
    case kAtMipsLinkageName:
        return true;
    default:
        return false;
    }
}

// implicitConst carries the value of DW_FORM_implicit_const, which lives in the abbreviation and
// not in the DIE data.
struct TAttributeSpec {
    uint64_t name;
    uint64_t form;
    int64_t implicitConst;
};

struct TAbbrev {
    uint64_t tag = 0;
    bool children = false;
    std::vector<TAttributeSpec> attributes;
};

using TAbbrevTable = std::unordered_map<uint64_t, TAbbrev>;

// Reads one abbreviation table at `offset` up to the zero code that ends it; each entry's
// attribute list ends at the (0, 0) pair. A code repeated within the table replaces the earlier
// entry. Returns false as soon as the reader fails, so a truncated table is rejected rather than
// half used.
bool ReadAbbrevs(std::span<const uint8_t> section, uint64_t offset, TAbbrevTable& table) {
    TByteReader r(section, static_cast<size_t>(offset));
    for (;;) {
        const uint64_t code = r.Uleb();
        if (r.Failed()) return false;
        if (code == 0) return true;
        TAbbrev abbrev;
        abbrev.tag = r.Uleb();
        abbrev.children = r.U8() != 0;
        for (;;) {
            TAttributeSpec attribute{r.Uleb(), r.Uleb(), 0};
            if (attribute.form == 0x21) attribute.implicitConst = r.Sleb(); // DW_FORM_implicit_const
            if (r.Failed()) return false;
            if (attribute.name == 0 && attribute.form == 0) break;
            abbrev.attributes.push_back(attribute);
        }
        table[code] = std::move(abbrev);
    }
}

// What one attribute holds after reading its form.
struct TValue {
    // Kind tells how `number` is resolved: StrIndex through .debug_str_offsets, AddrIndex through
    // .debug_addr, RngIndex through the rnglists offset table. Reference is already a .debug_info
    // offset. None marks forms that are only skipped.
    enum Kind { None, Number, String, StrIndex, AddrIndex, Reference, RngIndex } kind = None;
    uint64_t number = 0;
    std::string_view text;
    bool highIsOffset = false; // a constant-class DW_AT_high_pc
};

// Per-unit header values and base attributes used to decode forms. The bases keep these defaults
// unless the unit entry carries DW_AT_str_offsets_base, DW_AT_addr_base or DW_AT_rnglists_base.
struct TUnitContext {
    int version = 0;
    uint8_t addressSize = 4;
    bool dwarf64 = false;
    size_t unitStart = 0;
    uint64_t strOffsetsBase = 8;
    uint64_t addrBase = 8;
    uint64_t rnglistsBase = 0;
};

// Reads the value of `form`; false for a form this reader does not know.
bool ReadForm(TByteReader& r, const TDwarfSections& s, const TUnitContext& u, uint64_t form,
              int64_t implicitConst, TValue& v) {
    // Offset-sized forms (strp, sec_offset, line_strp, and ref_addr from version 3 on) take 8
    // bytes in 64-bit DWARF and 4 otherwise.
    const size_t offsetSize = u.dwarf64 ? 8 : 4;
    // Reset so that a form which is only skipped leaves kind None instead of a previous value.
    v = TValue{};
    switch (form) {
    case 0x01:
        v.kind = TValue::Number, v.number = r.Unsigned(u.addressSize);
        break; // addr
    case 0x03:
        r.Skip(r.U16());
        break; // block2
    case 0x04:
        r.Skip(r.U32());
        break; // block4
    case 0x05:
        // Constant forms (data1/2/4/8, sdata, udata, implicit_const) set highIsOffset because a
        // constant-class DW_AT_high_pc is a length from DW_AT_low_pc; other attributes ignore the
        // flag.
        v.kind = TValue::Number, v.number = r.U16(), v.highIsOffset = true;
        break;
    case 0x06:
        v.kind = TValue::Number, v.number = r.U32(), v.highIsOffset = true;
        break;
    case 0x07:
        v.kind = TValue::Number, v.number = r.U64(), v.highIsOffset = true;
        break;
    case 0x08:
        v.kind = TValue::String, v.text = r.CString();
        break; // string
    case 0x09:
        r.Skip(r.Uleb());
        break; // block
    case 0x0a:
        r.Skip(r.U8());
        break; // block1
    case 0x0b:
        v.kind = TValue::Number, v.number = r.U8(), v.highIsOffset = true;
        break;
    case 0x0c:
        v.kind = TValue::Number, v.number = r.U8();
        break; // flag
    case 0x0d:
        v.kind = TValue::Number, v.number = static_cast<uint64_t>(r.Sleb()), v.highIsOffset = true;
        break;
    case 0x0e:
        v.kind = TValue::String, v.text = StringAt(s.str, r.Unsigned(offsetSize));
        break;
    case 0x0f:
        v.kind = TValue::Number, v.number = r.Uleb(), v.highIsOffset = true;
        break;
    case 0x10: // ref_addr: section offset (address size in version 2)
        v.kind = TValue::Reference,
        v.number = r.Unsigned(u.version == 2 ? u.addressSize : offsetSize);
        break;
    // Unit-relative references get unitStart added, so every Reference is a .debug_info offset
    // that Find can look up across units.
    case 0x11:
        v.kind = TValue::Reference, v.number = u.unitStart + r.U8();
        break;
    case 0x12:
        v.kind = TValue::Reference, v.number = u.unitStart + r.U16();
        break;
    case 0x13:
        v.kind = TValue::Reference, v.number = u.unitStart + r.U32();
        break;
    case 0x14:
        v.kind = TValue::Reference, v.number = u.unitStart + r.U64();
        break;
    case 0x15:
        v.kind = TValue::Reference, v.number = u.unitStart + r.Uleb();
        break;
    case 0x16:
        // DW_FORM_indirect: the actual form code is a ULEB in the data itself, then read as usual.
        return ReadForm(r, s, u, r.Uleb(), implicitConst, v); // indirect
    case 0x17:
        v.kind = TValue::Number, v.number = r.Unsigned(offsetSize);
        break; // sec_offset
    case 0x18:
        r.Skip(r.Uleb());
        break; // exprloc
    case 0x19:
        v.kind = TValue::Number, v.number = 1;
        break; // flag_present
    case 0x1a:
        v.kind = TValue::StrIndex, v.number = r.Uleb();
        break; // strx
    case 0x1b:
        v.kind = TValue::AddrIndex, v.number = r.Uleb();
        break; // addrx
    case 0x1c:
        r.Skip(4);
        break; // ref_sup4
    case 0x1d:
        r.Skip(offsetSize);
        break; // strp_sup
    case 0x1e:
        r.Skip(16);
        break; // data16
    case 0x1f:
        v.kind = TValue::String, v.text = StringAt(s.lineStr, r.Unsigned(offsetSize));
        break;
    case 0x20:
        r.Skip(8);
        break; // ref_sig8
    // implicit_const consumes no bytes; its value comes from the abbreviation.
    case 0x21:
        v.kind = TValue::Number, v.number = static_cast<uint64_t>(implicitConst),
        v.highIsOffset = true;
        break;
    case 0x22:
        v.kind = TValue::Number, v.number = r.Uleb();
        break; // loclistx
    case 0x23:
        v.kind = TValue::RngIndex, v.number = r.Uleb();
        break; // rnglistx
    case 0x24:
        r.Skip(8);
        break; // ref_sup8
    case 0x25:
        v.kind = TValue::StrIndex, v.number = r.U8();
        break;
    case 0x26:
        v.kind = TValue::StrIndex, v.number = r.U16();
        break;
    case 0x27:
        v.kind = TValue::StrIndex, v.number = r.Unsigned(3);
        break;
    case 0x28:
        v.kind = TValue::StrIndex, v.number = r.U32();
        break;
    case 0x29:
        v.kind = TValue::AddrIndex, v.number = r.U8();
        break;
    case 0x2a:
        v.kind = TValue::AddrIndex, v.number = r.U16();
        break;
    case 0x2b:
        v.kind = TValue::AddrIndex, v.number = r.Unsigned(3);
        break;
    case 0x2c:
        v.kind = TValue::AddrIndex, v.number = r.U32();
        break;
    case 0x1f01:
        v.kind = TValue::AddrIndex, v.number = r.Uleb();
        break; // GNU_addr_index
    case 0x1f02:
        v.kind = TValue::StrIndex, v.number = r.Uleb();
        break; // GNU_str_index
    case 0x1f20:
    case 0x1f21:
        r.Skip(offsetSize);
        break; // GNU alternate file
    default:
        return false;
    }
    // A read past the buffer surfaces here as false, and the caller reports it together with the
    // form code.
    return !r.Failed();
}

// A kept DIE.
struct TDie {
    uint64_t offset = 0;
    int64_t parent = -1; // index of the nearest kept ancestor
    uint64_t tag = 0;
    size_t unit = 0;
    std::string_view name, linkage;
    uint64_t specification = 0, origin = 0; // section offsets, 0 = none
    // declFile and callFile are already full paths from the unit's line-table file list; they are
    // empty when the index is outside that list.
    std::string declFile, callFile;
    uint32_t callLine = 0;
    bool declaration = false;
    std::vector<TAddressRange> ranges;
};

// Reads every unit of .debug_info into dies_ (in section order) and into the unit list of info_.
// It then builds info_.functions from dies_ only after all units are read, so references that
// point into other units can resolve.
class TInfoReader {
public:
    TInfoReader(const TDwarfSections& s, TDwarfInfo& info) : s_(s), info_(info) {}

    bool Read(std::string& error) {
        TByteReader r(s_.info);
        while (!r.AtEnd()) {
            if (!ReadUnit(r, error)) return false;
        }
        Collect();
        return true;
    }

private:
    // Parses one unit header and then its DIE tree. On success it leaves `r` at the start of the
    // next unit.
    bool ReadUnit(TByteReader& r, std::string& error) {
        TUnitContext u;
        u.unitStart = r.Offset();
        uint64_t length = r.U32();
        // The 0xFFFFFFFF length escape marks 64-bit DWARF; the real length follows as 8 bytes.
        u.dwarf64 = length == 0xFFFFFFFF;
        if (u.dwarf64) length = r.U64();
        const size_t end = r.Offset() + static_cast<size_t>(length);
        u.version = r.U16();
        uint64_t abbrevOffset = 0;
        uint8_t unitType = 1;
        // DWARF 5 puts the unit type and address size before the abbreviation offset; versions 2-4
        // put the address size after it.
        if (u.version >= 5) {
            unitType = r.U8();
            u.addressSize = r.U8();
            abbrevOffset = r.Unsigned(u.dwarf64 ? 8 : 4);
            // Type and split-type units carry an 8-byte signature and a type offset, and skeleton
            // and split compile units carry an 8-byte id. These are skipped to reach the first
            // DIE.
            if (unitType == 2 || unitType == 6) r.Skip(8 + (u.dwarf64 ? 8 : 4));
            if (unitType == 4 || unitType == 5) r.Skip(8);
        } else {
            abbrevOffset = r.Unsigned(u.dwarf64 ? 8 : 4);
            u.addressSize = r.U8();
        }
        if (r.Failed() || end > s_.info.size() || u.version < 2 || u.version > 5) {
            error = "compile unit at " + std::to_string(u.unitStart) + ": bad header";
            return false;
        }
        // Units sharing an abbreviation offset parse it once. The std::map reference stays valid
        // while later units insert entries.
        TAbbrevTable& abbrevs = abbrevCache_[abbrevOffset];
        if (abbrevs.empty() && !ReadAbbrevs(s_.abbrev, abbrevOffset, abbrevs)) {
            error = "abbreviations at " + std::to_string(abbrevOffset) + " cannot be read";
            return false;
        }
        const size_t unitIndex = info_.units.size();
        info_.units.emplace_back();
        // parents holds, per nesting level, the index of the nearest kept ancestor (-1 at top
        // level). A level is pushed for each DIE with children and popped at each zero entry.
        std::vector<int64_t> parents{-1}; // kept ancestor per nesting level
        bool first = true;
        uint64_t unitLow = 0;
        // d is confined to the unit, so a DIE tree running past `end` fails the reader instead of
        // reading into the next unit.
        TByteReader d(s_.info.first(end), r.Offset());
        while (!d.AtEnd()) {
            const size_t dieOffset = d.Offset();
            const uint64_t code = d.Uleb();
            if (d.Failed()) break;
            if (code == 0) {
                // The top level is never popped, so extra trailing zero entries do no harm.
                if (parents.size() > 1) parents.pop_back();
                continue;
            }
            auto it = abbrevs.find(code);
            if (it == abbrevs.end()) {
                error = "DIE at " + std::to_string(dieOffset) + ": unknown abbreviation";
                return false;
            }
            const TAbbrev& abbrev = it->second;
            const bool keep = KeptTag(abbrev.tag);
            std::vector<std::pair<uint64_t, TValue>> values;
            for (const TAttributeSpec& attribute : abbrev.attributes) {
                TValue v;
                if (!ReadForm(d, s_, u, attribute.form, attribute.implicitConst, v)) {
                    error = "DIE at " + std::to_string(dieOffset) + ": unknown form " +
                            std::to_string(attribute.form);
                    return false;
                }
                // Every attribute is decoded to advance the reader; only the interesting ones of
                // kept entries are stored.
                if (keep && InterestingAttribute(attribute.name)) values.emplace_back(attribute.name, v);
            }
            int64_t index = -1;
            if (keep) {
                // The first DIE is the unit entry. Its base attributes are set before Fill and
                // ReadUnitLines resolve string, address or range indexes with them.
                if (first) SetUnitBases(values, u);
                TDie die;
                die.offset = dieOffset;
                die.parent = parents.back();
                die.tag = abbrev.tag;
                die.unit = unitIndex;
                // The unit entry's own DW_AT_ranges are read with base 0; every later DIE uses the
                // unit's low_pc as the base of its range lists.
                if (!Fill(die, values, u, first ? 0 : unitLow, error)) return false;
                if (first) {
                    unitLow = FirstLow(values, u);
                    // The line program is read right after the unit entry, so its file list exists
                    // when later DIEs turn decl_file and call_file numbers into paths.
                    if (!ReadUnitLines(values, u, unitIndex, error)) return false;
                    // The unit's own ranges are not kept on its TDie.
                    die.ranges.clear();
                }
                // dies_ grows in .debug_info order, so offsets ascend and Find can binary-search
                // it.
                index = static_cast<int64_t>(dies_.size());
                dies_.push_back(std::move(die));
            }
            first = false;
            // A dropped DIE with children passes its own parent down, so its descendants attach to
            // the nearest kept ancestor.
            if (abbrev.children) parents.push_back(keep ? index : parents.back());
        }
        if (d.Failed()) {
            error = "compile unit at " + std::to_string(u.unitStart) + ": DIEs run past its end";
            return false;
        }
        // Continues at the next unit header no matter where d stopped inside this unit.
        r.Seek(end);
        return true;
    }

    // Only the unit entry is passed here, so later entries never change the bases in u.
    void SetUnitBases(const std::vector<std::pair<uint64_t, TValue>>& values, TUnitContext& u) {
        for (const auto& [at, v] : values) {
            if (at == kAtStrOffsetsBase) u.strOffsetsBase = v.number;
            if (at == kAtAddrBase) u.addrBase = v.number;
            if (at == kAtRnglistsBase) u.rnglistsBase = v.number;
        }
    }

    // Strings come inline or through the string offsets table. For example, strOffsetsBase 8,
    // index 3 and 4-byte offsets read the entry at 8 + 3*4 = 20, then look up that .debug_str
    // offset. An unreadable entry yields an empty view.
    std::string_view Text(const TValue& v, const TUnitContext& u) const {
        if (v.kind == TValue::String) return v.text;
        if (v.kind != TValue::StrIndex) return {};
        const size_t size = u.dwarf64 ? 8 : 4;
        TByteReader r(s_.strOffsets, static_cast<size_t>(u.strOffsetsBase + v.number * size));
        const uint64_t offset = r.Unsigned(size);
        return r.Failed() ? std::string_view{} : StringAt(s_.str, offset);
    }

    // A non-indexed value is the address itself. An index reads .debug_addr at addrBase + index *
    // addressSize, so base 8, index 2 and size 4 read at 16.
    uint64_t Address(const TValue& v, const TUnitContext& u) const {
        if (v.kind != TValue::AddrIndex) return v.number;
        TByteReader r(s_.addr, static_cast<size_t>(u.addrBase + v.number * u.addressSize));
        return r.Unsigned(u.addressSize);
    }

    // The unit's low_pc, or 0 when it has none, becomes the base address of later range lists.
    uint64_t FirstLow(const std::vector<std::pair<uint64_t, TValue>>& values,
                      const TUnitContext& u) {
        for (const auto& [at, v] : values)
            if (at == kAtLowPc) return Address(v, u);
        return 0;
    }

    // Takes the unit name and, when DW_AT_stmt_list is present, reads the line program at that
    // offset with the unit's comp_dir. A unit without stmt_list keeps an empty file list, so its
    // file attributes resolve to empty paths.
    bool ReadUnitLines(const std::vector<std::pair<uint64_t, TValue>>& values,
                       const TUnitContext& u, size_t unitIndex, std::string& error) {
        std::string_view compDir, name;
        bool hasLines = false;
        uint64_t stmtList = 0;
        for (const auto& [at, v] : values) {
            if (at == kAtCompDir) compDir = Text(v, u);
            if (at == kAtName) name = Text(v, u);
            if (at == kAtStmtList) stmtList = v.number, hasLines = true;
        }
        TCompileUnit& unit = info_.units[unitIndex];
        unit.name = std::string(name);
        if (!hasLines) return true;
        return ReadLineProgram(s_, stmtList, std::string(compDir), unit, error);
    }

    std::string FileName(uint64_t index, size_t unitIndex) const {
        const auto& files = info_.units[unitIndex].files;
        return index < files.size() ? files[index] : std::string();
    }

    // Copies the stored attributes into die and turns low/high pc and DW_AT_ranges into address
    // ranges. It fails only when a range list cannot be read.
    bool Fill(TDie& die, const std::vector<std::pair<uint64_t, TValue>>& values,
              const TUnitContext& u, uint64_t unitLow, std::string& error) {
        uint64_t low = 0, high = 0;
        bool hasLow = false, hasHigh = false, highIsOffset = false;
        for (const auto& [at, v] : values) {
            switch (at) {
            case kAtName:
                die.name = Text(v, u);
                break;
            case kAtLinkageName:
            case kAtMipsLinkageName:
                die.linkage = Text(v, u);
                break;
            case kAtSpecification:
                die.specification = v.number;
                break;
            case kAtAbstractOrigin:
                die.origin = v.number;
                break;
            case kAtDecl:
                die.declaration = v.number != 0;
                break;
            case kAtDeclFile:
                die.declFile = FileName(v.number, die.unit);
                break;
            case kAtCallFile:
                die.callFile = FileName(v.number, die.unit);
                break;
            case kAtCallLine:
                die.callLine = static_cast<uint32_t>(v.number);
                break;
            case kAtLowPc:
                low = Address(v, u), hasLow = true;
                break;
            case kAtHighPc:
                high = v.kind == TValue::AddrIndex ? Address(v, u) : v.number;
                highIsOffset = v.highIsOffset;
                hasHigh = true;
                break;
            case kAtRanges: {
                uint64_t offset = v.number;
                // A rnglistx value indexes the offset table at rnglistsBase, and the entry found
                // there is relative to that base. For example, base 12, index 1 and 4-byte offsets
                // read at 16, and a stored 40 gives list offset 52.
                if (v.kind == TValue::RngIndex) {
                    const size_t size = u.dwarf64 ? 8 : 4;
                    TByteReader r(s_.rngLists,
                                  static_cast<size_t>(u.rnglistsBase + v.number * size));
                    offset = u.rnglistsBase + r.Unsigned(size);
                }
                if (!ReadRanges(s_, u.version, u.addressSize, offset, unitLow, u.addrBase,
                                die.ranges)) {
                    error = "ranges at " + std::to_string(offset) + " cannot be read";
                    return false;
                }
                break;
            }
            default:
                break;
            }
        }
        if (hasLow && hasHigh) {
            // A constant high_pc is a length: low 0x401000 with high 0x20 gives [0x401000,
            // 0x401020). An empty or inverted pair adds no range.
            if (highIsOffset) high += low;
            if (high > low) die.ranges.push_back({low, high});
        }
        return true;
    }

    // Binary search over dies_, which is sorted by offset. It returns null for entries that were
    // not kept, and that ends a Chain.
    const TDie* Find(uint64_t offset) const {
        auto it = std::lower_bound(dies_.begin(), dies_.end(), offset,
                                   [](const TDie& d, uint64_t o) { return d.offset < o; });
        return it != dies_.end() && it->offset == offset ? &*it : nullptr;
    }

    // The chain from a concrete DIE through its abstract origin and specification.
    std::vector<const TDie*> Chain(const TDie& die) const {
        // Each step follows abstract_origin before specification, e.g. out-of-line instance, then
        // abstract entry, then in-class declaration. At most 8 links are followed, so a reference
        // cycle ends.
        std::vector<const TDie*> chain{&die};
        for (int steps = 0; steps < 8; ++steps) {
            const TDie* last = chain.back();
            const uint64_t next = last->origin ? last->origin : last->specification;
            const TDie* found = next ? Find(next) : nullptr;
            if (!found) break;
            chain.push_back(found);
        }
        return chain;
    }

    // Builds "scope::name". The name is the first non-empty one along the chain, and the scope
    // comes from the parents of the chain's last entry, which for a member function is the
    // in-class declaration. depth stops the walk after 16 nested enclosing functions.
    std::string ScopedName(const TDie& die, int depth) const {
        const std::vector<const TDie*> chain = Chain(die);
        std::string_view name;
        for (const TDie* d : chain)
            if (name.empty()) name = d->name;
        std::string scope;
        for (int64_t p = chain.back()->parent; p >= 0 && depth < 16; p = dies_[p].parent) {
            const TDie& parent = dies_[p];
            std::string part;
            if (parent.tag == kTagNamespace) {
                part = parent.name.empty() ? "(anonymous namespace)" : std::string(parent.name);
            } else if (parent.tag == kTagClass || parent.tag == kTagStructure ||
                       parent.tag == kTagUnion) {
                // Unnamed classes add no scope part; lexical blocks, units and other kept tags are
                // passed over too.
                if (parent.name.empty()) continue;
                part = std::string(parent.name);
            } else if (parent.tag == kTagSubprogram) {
                // For a local entity, the enclosing function's full scoped name ends the walk,
                // e.g. "ns::F" in front of "Local::Run".
                scope = ScopedName(parent, depth + 1) + "::" + scope;
                break;
            } else {
                continue;
            }
            scope = part + "::" + scope;
        }
        return scope + std::string(name);
    }

    // The first pass turns each defining subprogram with code (not a declaration, at least one
    // range) into a function. Linkage name and declaring file come from the first chain entry that
    // has them, since the concrete entry often lacks both. The second pass attaches outermost
    // inlined calls to their function.
    void Collect() {
        std::map<uint64_t, size_t> functionOfDie;
        for (size_t i = 0; i < dies_.size(); ++i) {
            const TDie& die = dies_[i];
            if (die.tag != kTagSubprogram || die.declaration || die.ranges.empty()) continue;
            TDwarfFunction function;
            const std::vector<const TDie*> chain = Chain(die);
            for (const TDie* d : chain) {
                if (function.linkageName.empty()) function.linkageName = std::string(d->linkage);
                if (function.file.empty()) function.file = d->declFile;
            }
            function.name = ScopedName(die, 0);
            function.ranges = die.ranges;
            function.unit = die.unit;
            functionOfDie[i] = info_.functions.size();
            info_.functions.push_back(std::move(function));
        }
        for (size_t i = 0; i < dies_.size(); ++i) {
            const TDie& die = dies_[i];
            if (die.tag != kTagInlined || die.ranges.empty()) continue;
            int64_t p = die.parent;
            // Lexical blocks are looked through, so an inline inside a block of the function still
            // counts as a direct call.
            while (p >= 0 && dies_[p].tag == kTagLexicalBlock)
                p = dies_[p].parent;
            if (p < 0 || dies_[p].tag != kTagSubprogram) continue; // nested in another inline
            auto owner = functionOfDie.find(static_cast<size_t>(p));
            // There is no owner when the enclosing subprogram was a declaration or had no ranges.
            if (owner == functionOfDie.end()) continue;
            info_.functions[owner->second].inlines.push_back(
                TInlineSite{die.ranges, die.callFile, die.callLine});
        }
    }

    const TDwarfSections& s_;
    TDwarfInfo& info_;
    std::map<uint64_t, TAbbrevTable> abbrevCache_;
    std::vector<TDie> dies_;
};

} // namespace

bool ReadDwarf(const TDwarfSections& sections, TDwarfInfo& info, std::string& error) {
    TInfoReader reader(sections, info);
    return reader.Read(error);
}

} // namespace qv::debugpack
