// DWARF line programs (versions 2 to 5) and range lists (.debug_ranges, .debug_rnglists).
#include "tools/debugpack/ByteReader.h"
#include "tools/debugpack/Dwarf.h"

namespace qv::debugpack {

namespace {

// Forms that may describe line-table directory and file entries (DWARF 5).
enum : uint64_t {
    // DW_FORM codes from the DWARF standard that ReadEntryValue accepts; any other form makes an
    // entry list unreadable, because its length is unknown.
    kFormBlock = 0x09,
    kFormData1 = 0x0b,
    kFormData2 = 0x05,
    kFormData4 = 0x06,
    kFormData8 = 0x07,
    kFormData16 = 0x1e,
    kFormString = 0x08,
    kFormStrp = 0x0e,
    kFormLineStrp = 0x1f,
    kFormUdata = 0x0f,
    kFormStrx = 0x1a,
    kFormStrx1 = 0x25,
    kFormStrx2 = 0x26,
    kFormStrx3 = 0x27,
    kFormStrx4 = 0x28,
    kFormBlock1 = 0x0a,
    kFormBlock2 = 0x03,
    kFormBlock4 = 0x04,
    kFormSdata = 0x0d,
};

// Joins with exactly one slash, so ("src", "a.c") gives "src/a.c". A name that is empty, starts
// with a slash or backslash, or has a drive colon as its second character comes back unchanged, as
// does any name when dir is empty. Because dir is known to be non-empty here, path.back() is
// valid.
std::string JoinPath(std::string_view dir, std::string_view name) {
    if (name.empty() || dir.empty() || name[0] == '/' || name[0] == '\\' ||
        (name.size() > 1 && name[1] == ':'))
        return std::string(name);
    std::string path(dir);
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    return path;
}

// One (content type, form) pair of a DWARF 5 entry format; every entry in the list is read as
// these pairs, in order.
struct TEntryFormat {
    uint64_t content;
    uint64_t form;
};

// One attribute of a DWARF 5 directory or file entry: a string or a number.
bool ReadEntryValue(TByteReader& r, const TDwarfSections& s, uint64_t form, bool dwarf64,
                    std::string& text, uint64_t& number) {
    const size_t offsetSize = dwarf64 ? 8 : 4;
    switch (form) {
    case kFormString:
        text = std::string(r.CString());
        break;
    case kFormLineStrp:
        text = std::string(StringAt(s.lineStr, r.Unsigned(offsetSize)));
        break;
    case kFormStrp:
        text = std::string(StringAt(s.str, r.Unsigned(offsetSize)));
        break;
    // The strx forms yield only the raw index into the string offsets table and leave text empty,
    // so a path given in one of these forms stays empty.
    case kFormData1:
    case kFormStrx1:
        number = r.U8();
        break;
    case kFormData2:
    case kFormStrx2:
        number = r.U16();
        break;
    case kFormStrx3:
        number = r.Unsigned(3);
        break;
    case kFormData4:
    case kFormStrx4:
        number = r.U32();
        break;
    case kFormData8:
        number = r.U64();
        break;
    // 16-byte data and blocks are skipped, so the reader lands on the next attribute.
    case kFormData16:
        r.Skip(16);
        break;
    case kFormUdata:
    case kFormStrx:
        number = r.Uleb();
        break;
    case kFormSdata:
        number = static_cast<uint64_t>(r.Sleb());
        break;
    case kFormBlock:
        r.Skip(r.Uleb());
        break;
    case kFormBlock1:
        r.Skip(r.U8());
        break;
    case kFormBlock2:
        r.Skip(r.U16());
        break;
    case kFormBlock4:
        r.Skip(r.U32());
        break;
    default:
        return false;
    }
    return !r.Failed();
}

// A DWARF 5 list of directory or file entries: paths (and the directory index for files).
bool ReadEntries(TByteReader& r, const TDwarfSections& s, bool dwarf64,
                 std::vector<std::pair<std::string, uint64_t>>& entries) {
    // A one-byte count of ULEB content/form pairs comes first, and every entry that follows uses
    // that same layout.
    std::vector<TEntryFormat> formats(r.U8());
    for (auto& f : formats) {
        f.content = r.Uleb();
        f.form = r.Uleb();
    }
    const uint64_t count = r.Uleb();
    // A count larger than the reader's size is rejected before looping, which bounds the work a
    // damaged header can cause.
    if (r.Failed() || count > r.Size()) return false;
    for (uint64_t i = 0; i < count; ++i) {
        std::string path;
        uint64_t directory = 0;
        for (const auto& f : formats) {
            std::string text;
            uint64_t number = 0;
            if (!ReadEntryValue(r, s, f.form, dwarf64, text, number)) return false;
            if (f.content == 1) path = text;        // DW_LNCT_path
            if (f.content == 2) directory = number; // DW_LNCT_directory_index
        }
        entries.emplace_back(std::move(path), directory);
    }
    return true;
}

struct TLineState {
    uint64_t address = 0;
    uint32_t file = 1;
    uint32_t line = 1;
    bool isStmt = true;
};

} // namespace

bool ReadLineProgram(const TDwarfSections& s, uint64_t offset, const std::string& compDir,
                     TCompileUnit& unit, std::string& error) {
    TByteReader r(s.line, static_cast<size_t>(offset));
    uint64_t length = r.U32();
    // A 32-bit length of 0xFFFFFFFF marks 64-bit DWARF: the real length follows in 8 bytes, and
    // section offsets are 8 bytes wide.
    const bool dwarf64 = length == 0xFFFFFFFF;
    if (dwarf64) length = r.U64();
    // unit_length counts the bytes after itself, so end is the first byte past this unit.
    const size_t end = r.Offset() + static_cast<size_t>(length);
    const uint16_t version = r.U16();
    if (r.Failed() || end > s.line.size() || version < 2 || version > 5) {
        error = "line program at " + std::to_string(offset) + ": bad header";
        return false;
    }
    // Versions 2 to 4 carry no address size. This value is used only for a DW_LNE_set_address
    // operand longer than 8 bytes.
    uint8_t addressSize = 4;
    if (version >= 5) {
        addressSize = r.U8();
        r.U8(); // segment selector size
    }
    const uint64_t headerLength = r.Unsigned(dwarf64 ? 8 : 4);
    // header_length counts from just after itself, so programStart is correct however many header
    // fields get read. The Seek before decoding relies on it.
    const size_t programStart = r.Offset() + static_cast<size_t>(headerLength);
    const uint8_t minInstruction = r.U8();
    if (version >= 4) r.U8(); // maximum operations per instruction
    const bool defaultIsStmt = r.U8() != 0;
    const int8_t lineBase = static_cast<int8_t>(r.U8());
    const uint8_t lineRange = r.U8();
    const uint8_t opcodeBase = r.U8();
    // Standard opcodes run from 1 to opcodeBase - 1. Each slot holds the ULEB operand count used
    // to skip opcodes that are not handled by name.
    std::vector<uint8_t> opcodeLengths(opcodeBase > 0 ? opcodeBase - 1 : 0);
    for (auto& n : opcodeLengths)
        n = r.U8();
    // Every special opcode and DW_LNS_const_add_pc divides by lineRange, so zero is rejected here.
    if (r.Failed() || lineRange == 0) {
        error = "line program at " + std::to_string(offset) + ": bad header fields";
        return false;
    }

    std::vector<std::string> directories;
    unit.files.clear();
    if (version >= 5) {
        std::vector<std::pair<std::string, uint64_t>> dirs, files;
        if (!ReadEntries(r, s, dwarf64, dirs) || !ReadEntries(r, s, dwarf64, files)) {
            error = "line program at " + std::to_string(offset) + ": bad entry formats";
            return false;
        }
        for (auto& d : dirs)
            directories.push_back(d.first);
        for (auto& f : files) {
            // An out-of-range directory index gives an empty directory, and JoinPath then keeps
            // the bare name.
            const std::string dir = f.second < directories.size() ? directories[f.second] : "";
            unit.files.push_back(JoinPath(dir, f.first));
        }
    } else {
        // Before version 5, directory 0 is the compilation directory. The include directories
        // follow as strings, ended by an empty one; each file entry is a name, then a ULEB
        // directory index, modification time and length.
        directories.push_back(compDir);
        for (std::string_view d = r.CString(); !d.empty() && !r.Failed(); d = r.CString())
            directories.emplace_back(d);
        // Index 0 is left empty so that file numbers 1 and up map directly onto unit.files.
        unit.files.emplace_back(); // file numbers start at 1
        for (std::string_view name = r.CString(); !name.empty() && !r.Failed();
             name = r.CString()) {
            const uint64_t dir = r.Uleb();
            r.Uleb(); // modification time
            r.Uleb(); // length
            unit.files.push_back(JoinPath(dir < directories.size() ? directories[dir] : "", name));
        }
    }
    if (r.Failed()) {
        error = "line program at " + std::to_string(offset) + ": bad file table";
        return false;
    }

    r.Seek(programStart);
    TLineState state;
    state.isStmt = defaultIsStmt;
    auto emit = [&](bool endSequence) {
        unit.rows.push_back(
            TLineRow{state.address, state.file, state.line, state.isStmt, endSequence});
    };
    while (!r.Failed() && r.Offset() < end) {
        const uint8_t op = r.U8();
        // A special opcode adds (adjusted / lineRange) * minInstruction to the address and
        // lineBase + adjusted % lineRange to the line, then emits a row. With opcodeBase 13,
        // lineBase -5, lineRange 14 and minInstruction 1, op 75 gives adjusted 62: the address
        // grows by 4 and the line by -5 + 6 = 1.
        if (op >= opcodeBase) {
            const int adjusted = op - opcodeBase;
            state.address += static_cast<uint64_t>(adjusted / lineRange) * minInstruction;
            state.line += static_cast<uint32_t>(lineBase + adjusted % lineRange);
            emit(false);
            continue;
        }
        switch (op) {
        case 0: { // extended opcode
            // Extended opcodes carry their own length, so the Seek to next skips unknown ones and
            // any unread operand bytes.
            const uint64_t size = r.Uleb();
            const size_t next = r.Offset() + static_cast<size_t>(size);
            const uint8_t sub = size ? r.U8() : 0;
            // DW_LNE_end_sequence emits the closing row and resets every register for the next
            // sequence.
            if (sub == 1) {
                emit(true);
                state = TLineState{};
                state.isStmt = defaultIsStmt;
            } else if (sub == 2) {
                state.address =
                    r.Unsigned(size - 1 <= 8 ? static_cast<size_t>(size - 1) : addressSize);
            }
            r.Seek(next);
            break;
        }
        // The remaining cases are the standard opcodes: copy (1), advance_pc (2), advance_line
        // (3), set_file (4), set_column (5, ignored), negate_stmt (6), basic_block (7),
        // const_add_pc (8), fixed_advance_pc (9), prologue/epilogue markers (10, 11) and set_isa
        // (12).
        case 1:
            emit(false);
            break;
        case 2:
            state.address += r.Uleb() * minInstruction;
            break;
        case 3:
            state.line += static_cast<uint32_t>(r.Sleb());
            break;
        case 4:
            state.file = static_cast<uint32_t>(r.Uleb());
            break;
        case 5:
            r.Uleb();
            break;
        case 6:
            state.isStmt = !state.isStmt;
            break;
        case 7:
            break;
        case 8:
            // This adds the address step of special opcode 255 without touching the line. With
            // opcodeBase 13, lineRange 14 and minInstruction 1, that step is (255 - 13) / 14 = 17.
            state.address += static_cast<uint64_t>((255 - opcodeBase) / lineRange) * minInstruction;
            break;
        case 9:
            // Unlike opcode 2, this delta is not scaled by minInstruction.
            state.address += r.U16();
            break;
        case 10:
        case 11:
            break;
        case 12:
            r.Uleb();
            break;
        default:
            for (uint8_t i = 0; i < opcodeLengths[op - 1]; ++i)
                r.Uleb();
        }
    }
    if (r.Failed()) {
        error = "line program at " + std::to_string(offset) + ": runs past its end";
        return false;
    }
    return true;
}

// Appends non-empty ranges, read from .debug_ranges for versions below 5 and from .debug_rnglists
// otherwise. addrBase is the start of the unit's .debug_addr entries. Returns false on a read past
// the data or an unknown entry kind.
bool ReadRanges(const TDwarfSections& s, int version, uint8_t addressSize, uint64_t offset,
                uint64_t base, uint64_t addrBase, std::vector<TAddressRange>& ranges) {
    // The all-ones value for addressSize bytes, e.g. 0xFFFFFFFF for 4. Shifting by 64 would be
    // undefined behaviour, hence the separate case for 8.
    const uint64_t maxAddress =
        addressSize == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * addressSize)) - 1;
    if (version < 5) {
        TByteReader r(s.ranges, static_cast<size_t>(offset));
        for (;;) {
            const uint64_t begin = r.Unsigned(addressSize);
            const uint64_t end = r.Unsigned(addressSize);
            if (r.Failed()) return false;
            // A (0, 0) pair ends the list. A begin of maxAddress makes end the base for the pairs
            // that follow, and those pairs are offsets from it.
            if (begin == 0 && end == 0) return true;
            if (begin == maxAddress) {
                base = end;
                continue;
            }
            // With base 0x1000, the pair (0x10, 0x40) adds [0x1010, 0x1040); pairs with end <=
            // begin are dropped.
            if (end > begin) ranges.push_back({base + begin, base + end});
        }
    }
    // Reads entry index of .debug_addr at addrBase + index * addressSize; a read past the section
    // yields 0.
    auto indexed = [&](uint64_t index) {
        TByteReader a(s.addr, static_cast<size_t>(addrBase + index * addressSize));
        const uint64_t value = a.Unsigned(addressSize);
        return a.Failed() ? 0 : value;
    };
    TByteReader r(s.rngLists, static_cast<size_t>(offset));
    for (;;) {
        const uint8_t kind = r.U8();
        if (r.Failed()) return false;
        uint64_t begin = 0, end = 0;
        // Kinds follow DW_RLE. 1 and 5 set the base, indexed or direct. 2 and 3 take indexed
        // starts. 4 is an offset pair from base. 6 and 7 give direct addresses with either an end
        // or a length.
        switch (kind) {
        case 0:
            return true; // DW_RLE_end_of_list
        case 1:
            base = indexed(r.Uleb());
            continue;
        case 2:
            begin = indexed(r.Uleb()), end = indexed(r.Uleb());
            break;
        case 3:
            begin = indexed(r.Uleb()), end = begin + r.Uleb();
            break;
        case 4:
            begin = base + r.Uleb(), end = base + r.Uleb();
            break;
        case 5:
            base = r.Unsigned(addressSize);
            continue;
        case 6:
            begin = r.Unsigned(addressSize), end = r.Unsigned(addressSize);
            break;
        case 7:
            begin = r.Unsigned(addressSize), end = begin + r.Uleb();
            break;
        default:
            return false;
        }
        if (r.Failed()) return false;
        if (end > begin) ranges.push_back({begin, end});
    }
}

} // namespace qv::debugpack
