// .eh_frame parsing and the CFA program interpreter (DWARF 4 section 6.4.2, LSB Core
// "Exception Frames"). Only what GCC emits for i386 is needed, but every opcode of the format
// is consumed correctly, so that an entry using others is followed or refused, never misread.
#include "crashreport/diagnostics/stackwalk/EhFrame.h"

#include "crashreport/diagnostics/image/PeImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv::diag {
namespace {

constexpr uint32_t MaxCieBytes = 4096;   // GCC's CIEs are a few dozen bytes
constexpr size_t MaxRememberDepth = 16;  // remember_state nesting
constexpr uint8_t ReturnColumnLimit = 9; // rules kept for registers 0..8

// Bytes of [pos, end) read one at a time through the reader (its page cache makes that cheap).
class TCursor {
public:
    TCursor(X86::IMemoryReader& memory, uint32_t pos, uint32_t end)
        : memory_(memory), pos_(pos), end_(end) {}
    uint32_t Pos() const { return pos_; }
    bool AtEnd() const { return pos_ >= end_; }
    bool Bytes(void* out, uint32_t count) {
        if (count > end_ - std::min(pos_, end_) || !memory_.Read(pos_, out, count)) return false;
        pos_ += count;
        return true;
    }
    bool Skip(uint64_t count) {
        if (count > end_ - std::min(pos_, end_)) return false;
        pos_ += static_cast<uint32_t>(count);
        return true;
    }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U16(uint16_t& v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
        return true;
    }
    // LEB128 (DWARF 4, section 7.6); more than 10 bytes is malformed.
    bool Uleb(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            uint8_t b;
            if (!U8(b)) return false;
            if (shift < 64) v |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool Sleb(int64_t& v) {
        uint64_t u = 0;
        int shift = 0;
        uint8_t b = 0x80;
        for (; b & 0x80; shift += 7) {
            if (shift >= 70 || !U8(b)) return false;
            if (shift < 64) u |= uint64_t{b & 0x7Fu} << shift;
        }
        if (shift < 64 && (b & 0x40)) u |= ~uint64_t{0} << shift;
        v = static_cast<int64_t>(u);
        return true;
    }
    // A ULEB128 that must fit in 32 bits.
    bool Uleb32(uint32_t& v) {
        uint64_t u;
        if (!Uleb(u) || u > 0xFFFFFFFFu) return false;
        v = static_cast<uint32_t>(u);
        return true;
    }
    // A pointer in DW_EH_PE encoding: the value format in the low nibble, the application
    // (absolute or relative to the field itself) in bits 4..6; indirection (0x80) is left to
    // the caller (only personality routines use it, and the walker only skips those).
    bool Encoded(uint8_t encoding, uint32_t& v, bool applyRelative) {
        const uint32_t field = pos_;
        uint64_t raw = 0;
        switch (encoding & 0x0F) {
        case 0x00: // absptr: a 32-bit address on i386
        case 0x03:
        case 0x0B: {
            uint32_t w;
            if (!U32(w)) return false;
            raw = (encoding & 0x0F) == 0x0B
                      ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(w)})
                      : w;
            break;
        }
        case 0x02:
        case 0x0A: {
            uint16_t h;
            if (!U16(h)) return false;
            raw = (encoding & 0x0F) == 0x0A
                      ? static_cast<uint64_t>(int64_t{static_cast<int16_t>(h)})
                      : h;
            break;
        }
        case 0x04:
        case 0x0C: {
            uint32_t lo, hi;
            if (!U32(lo) || !U32(hi)) return false;
            raw = lo | uint64_t{hi} << 32;
            break;
        }
        case 0x01:
            if (!Uleb(raw)) return false;
            break;
        case 0x09: {
            int64_t s;
            if (!Sleb(s)) return false;
            raw = static_cast<uint64_t>(s);
            break;
        }
        default:
            return false;
        }
        switch (encoding & 0x70) {
        case 0x00:
            break;
        case 0x10:
            if (applyRelative) raw += field; // pcrel: relative to the field's own address
            break;
        default:
            return false; // textrel, datarel, funcrel, aligned: not used on this target
        }
        v = static_cast<uint32_t>(raw);
        return true;
    }

private:
    X86::IMemoryReader& memory_;
    uint32_t pos_, end_;
};

struct TCie {
    uint32_t codeAlign = 1;
    int32_t dataAlign = 0;
    uint8_t returnColumn = 8;
    uint8_t fdeEncoding = 0; // absptr unless "R" says otherwise
    bool hasAugmentationData = false;
    uint32_t instructions = 0, end = 0; // the initial instructions [instructions, end)
};

// The length field of an entry at pos: [contentStart, end). False for the 64-bit form, a zero
// terminator or an entry running past the section.
bool EntryBounds(X86::IMemoryReader& memory, uint32_t pos, uint32_t sectionEnd,
                 uint32_t& contentStart, uint32_t& end) {
    TCursor c(memory, pos, sectionEnd);
    uint32_t length;
    if (!c.U32(length) || length == 0 || length == 0xFFFFFFFFu) return false;
    if (length > sectionEnd - c.Pos()) return false;
    contentStart = c.Pos();
    end = contentStart + length;
    return true;
}

bool ParseCie(X86::IMemoryReader& memory, uint32_t pos, uint32_t sectionEnd, TCie& cie) {
    uint32_t content, end;
    if (!EntryBounds(memory, pos, sectionEnd, content, end) || end - pos > MaxCieBytes)
        return false;
    TCursor c(memory, content, end);
    uint32_t id;
    uint8_t version;
    if (!c.U32(id) || id != 0 || !c.U8(version)) return false;
    if (version != 1 && version != 3 && version != 4) return false;
    char augmentation[8] = {};
    for (size_t i = 0;; ++i) {
        uint8_t ch;
        if (!c.U8(ch)) return false;
        if (ch == 0) break;
        if (i + 1 >= sizeof augmentation) return false;
        augmentation[i] = static_cast<char>(ch);
    }
    if (version == 4) {
        uint8_t addressSize, segmentSize;
        if (!c.U8(addressSize) || !c.U8(segmentSize) || addressSize != 4 || segmentSize != 0)
            return false;
    }
    uint64_t codeAlign;
    int64_t dataAlign;
    if (!c.Uleb(codeAlign) || !c.Sleb(dataAlign)) return false;
    if (codeAlign == 0 || codeAlign > 0x10000 || dataAlign < -0x10000 || dataAlign > 0x10000)
        return false;
    cie.codeAlign = static_cast<uint32_t>(codeAlign);
    cie.dataAlign = static_cast<int32_t>(dataAlign);
    uint64_t column;
    if (version == 1) {
        uint8_t b;
        if (!c.U8(b)) return false;
        column = b;
    } else if (!c.Uleb(column)) {
        return false;
    }
    if (column >= ReturnColumnLimit) return false;
    cie.returnColumn = static_cast<uint8_t>(column);
    if (augmentation[0] != 0) {
        if (augmentation[0] != 'z') return false; // pre-"z" forms ("eh") are not followed
        cie.hasAugmentationData = true;
        uint64_t length;
        if (!c.Uleb(length)) return false;
        const uint32_t dataStart = c.Pos();
        if (length > end - dataStart) return false;
        TCursor data(memory, dataStart, dataStart + static_cast<uint32_t>(length));
        for (const char* a = augmentation + 1; *a; ++a) {
            uint8_t encoding;
            if (*a == 'R') {
                if (!data.U8(cie.fdeEncoding)) return false;
            } else if (*a == 'P') {
                uint32_t personality;
                if (!data.U8(encoding) || !data.Encoded(encoding & 0x7F, personality, false))
                    return false;
            } else if (*a == 'L') {
                if (!data.U8(encoding)) return false;
            } else if (*a != 'S') {
                break; // an unknown letter: the rest of the data is skipped by its length
            }
        }
        if (!c.Skip(length)) return false;
    }
    cie.instructions = c.Pos();
    cie.end = end;
    return true;
}

// The FDE at pos (content of the entry after its length): its CIE and code range.
struct TFdeHead {
    uint32_t ciePos = 0;
    uint32_t pcBegin = 0, pcRange = 0;
    uint32_t instructions = 0, end = 0;
};

// False for a CIE, a malformed entry or an FDE whose CIE is not a CIE of this section.
bool ParseFdeHead(X86::IMemoryReader& memory, const TEhFrameSection& section, uint32_t pos,
                  TCie& cie, TFdeHead& fde) {
    const uint32_t sectionEnd = section.start + section.size;
    uint32_t content, end;
    if (!EntryBounds(memory, pos, sectionEnd, content, end)) return false;
    TCursor c(memory, content, end);
    uint32_t ciePointer;
    if (!c.U32(ciePointer) || ciePointer == 0) return false;
    if (ciePointer > content - section.start) return false; // before the section
    fde.ciePos = content - ciePointer;
    if (!ParseCie(memory, fde.ciePos, sectionEnd, cie)) return false;
    if (!c.Encoded(cie.fdeEncoding & 0x7F, fde.pcBegin, true) ||
        !c.Encoded(cie.fdeEncoding & 0x0F, fde.pcRange, false))
        return false;
    if (cie.hasAugmentationData) {
        uint64_t length;
        if (!c.Uleb(length) || !c.Skip(length)) return false;
    }
    fde.instructions = c.Pos();
    fde.end = end;
    return true;
}

// A DWARF expression block of the form "DW_OP_breg<n> offset [DW_OP_deref]" (DWARF 4,
// sections 2.5.1.2 and 2.5.1.3); valid is false for any other block, which is skipped.
struct TBregExpression {
    bool valid = false;
    uint8_t reg = 0;
    int32_t offset = 0;
    bool deref = false;
};

bool ReadBreg(X86::IMemoryReader& memory, TCursor& c, uint64_t length, TBregExpression& e) {
    const uint32_t start = c.Pos();
    if (!c.Skip(length)) return false;
    TCursor block(memory, start, c.Pos());
    uint8_t op;
    int64_t offset;
    if (!block.U8(op) || op < 0x70 || op > 0x8F || !block.Sleb(offset)) return true;
    if (offset < INT32_MIN || offset > INT32_MAX) return true;
    e.reg = static_cast<uint8_t>(op - 0x70);
    e.offset = static_cast<int32_t>(offset);
    if (!block.AtEnd()) {
        if (!block.U8(op) || op != 0x06 || !block.AtEnd()) return true;
        e.deref = true;
    }
    e.valid = true;
    return true;
}

// The interpreter's state: the CFA rule and the rules of registers 0..8.
struct TCfiState {
    bool cfaKnown = false;
    bool cfaDeref = false;
    uint8_t cfaRegister = 0;
    int32_t cfaOffset = 0;
    std::array<TCfiRegRule, ReturnColumnLimit> regs{};
};

int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// factor * data alignment (at most 2^16 in magnitude), without overflow for any factor.
int32_t Scaled(uint64_t factor, int32_t align) {
    return Clamp32(static_cast<int64_t>(std::min<uint64_t>(factor, 0x10000000)) * align);
}

// Runs the CFA program [from, to) on state until the location passes pc (with pc = no limit
// for the CIE's initial instructions). initial is the state after the CIE (for restore).
bool RunProgram(X86::IMemoryReader& memory, const TCie& cie, uint32_t from, uint32_t to,
                uint32_t startLoc, uint64_t pc, const TCfiState& initial, TCfiState& state) {
    TCursor c(memory, from, to);
    uint64_t loc = startLoc;
    std::vector<TCfiState> remembered;
    auto setReg = [&](uint64_t reg, TCfiRegRule rule) {
        if (reg < ReturnColumnLimit) state.regs[static_cast<size_t>(reg)] = rule;
    };
    auto advance = [&](uint64_t delta) {
        loc += delta * cie.codeAlign;
        return loc <= pc; // false: the row for pc is complete
    };
    while (!c.AtEnd()) {
        uint8_t op;
        if (!c.U8(op)) return false;
        const uint8_t low = op & 0x3F;
        uint64_t a = 0, b = 0;
        int64_t s = 0;
        switch (op >> 6) {
        case 1: // DW_CFA_advance_loc
            if (!advance(low)) return true;
            continue;
        case 2: // DW_CFA_offset
            if (!c.Uleb(a)) return false;
            setReg(low, {TCfiRegKind::AtCfa, Scaled(a, cie.dataAlign)});
            continue;
        case 3: // DW_CFA_restore
            if (low < ReturnColumnLimit) setReg(low, initial.regs[low]);
            continue;
        default:
            break;
        }
        switch (op) {
        case 0x00:
            break;   // nop
        case 0x01: { // set_loc
            uint32_t to32;
            if (!c.Encoded(cie.fdeEncoding & 0x7F, to32, true)) return false;
            if (to32 > pc) return true;
            loc = to32;
            break;
        }
        case 0x02: { // advance_loc1
            uint8_t d;
            if (!c.U8(d)) return false;
            if (!advance(d)) return true;
            break;
        }
        case 0x03: { // advance_loc2
            uint16_t d;
            if (!c.U16(d)) return false;
            if (!advance(d)) return true;
            break;
        }
        case 0x04: { // advance_loc4
            uint32_t d;
            if (!c.U32(d)) return false;
            if (!advance(d)) return true;
            break;
        }
        case 0x05: // offset_extended
            if (!c.Uleb(a) || !c.Uleb(b)) return false;
            setReg(a, {TCfiRegKind::AtCfa, Scaled(b, cie.dataAlign)});
            break;
        case 0x06: // restore_extended
            if (!c.Uleb(a)) return false;
            if (a < ReturnColumnLimit) setReg(a, initial.regs[static_cast<size_t>(a)]);
            break;
        case 0x07: // undefined
            if (!c.Uleb(a)) return false;
            setReg(a, {TCfiRegKind::Undefined, 0});
            break;
        case 0x08: // same_value
            if (!c.Uleb(a)) return false;
            setReg(a, {TCfiRegKind::SameValue, 0});
            break;
        case 0x09: // register: in another register, not followed
            if (!c.Uleb(a) || !c.Uleb(b)) return false;
            setReg(a, {TCfiRegKind::Unknown, 0});
            break;
        case 0x0A: // remember_state
            if (remembered.size() >= MaxRememberDepth) return false;
            remembered.push_back(state);
            break;
        case 0x0B: // restore_state
            if (remembered.empty()) return false;
            state = remembered.back();
            remembered.pop_back();
            break;
        case 0x0C: // def_cfa
            if (!c.Uleb(a) || !c.Uleb(b)) return false;
            state.cfaKnown = true;
            state.cfaDeref = false;
            state.cfaRegister = static_cast<uint8_t>(std::min<uint64_t>(a, 0xFF));
            state.cfaOffset = Clamp32(static_cast<int64_t>(std::min<uint64_t>(b, INT32_MAX)));
            break;
        case 0x0D: // def_cfa_register
            if (!c.Uleb(a)) return false;
            state.cfaRegister = static_cast<uint8_t>(std::min<uint64_t>(a, 0xFF));
            break;
        case 0x0E: // def_cfa_offset
            if (!c.Uleb(a)) return false;
            state.cfaOffset = Clamp32(static_cast<int64_t>(std::min<uint64_t>(a, INT32_MAX)));
            break;
        case 0x0F: { // def_cfa_expression
            TBregExpression e;
            if (!c.Uleb(a) || !ReadBreg(memory, c, a, e)) return false;
            state.cfaKnown = e.valid;
            state.cfaRegister = e.reg;
            state.cfaOffset = e.offset;
            state.cfaDeref = e.deref;
            break;
        }
        case 0x10: { // expression: the register is saved at the address the block computes
            TBregExpression e;
            if (!c.Uleb(a) || !c.Uleb(b) || !ReadBreg(memory, c, b, e)) return false;
            if (e.valid && !e.deref) {
                setReg(a, {TCfiRegKind::AtRegister, e.offset, e.reg});
            } else {
                setReg(a, {TCfiRegKind::Unknown, 0});
            }
            break;
        }
        case 0x16: // val_expression
            if (!c.Uleb(a) || !c.Uleb(b) || !c.Skip(b)) return false;
            setReg(a, {TCfiRegKind::Unknown, 0});
            break;
        case 0x11: // offset_extended_sf
            if (!c.Uleb(a) || !c.Sleb(s)) return false;
            setReg(a, {TCfiRegKind::AtCfa,
                       Clamp32(std::clamp<int64_t>(s, -0x10000000, 0x10000000) * cie.dataAlign)});
            break;
        case 0x12: // def_cfa_sf
            if (!c.Uleb(a) || !c.Sleb(s)) return false;
            state.cfaKnown = true;
            state.cfaDeref = false;
            state.cfaRegister = static_cast<uint8_t>(std::min<uint64_t>(a, 0xFF));
            state.cfaOffset =
                Clamp32(std::clamp<int64_t>(s, -0x10000000, 0x10000000) * cie.dataAlign);
            break;
        case 0x13: // def_cfa_offset_sf
            if (!c.Sleb(s)) return false;
            state.cfaOffset =
                Clamp32(std::clamp<int64_t>(s, -0x10000000, 0x10000000) * cie.dataAlign);
            break;
        case 0x14: // val_offset
            if (!c.Uleb(a) || !c.Uleb(b)) return false;
            setReg(a, {TCfiRegKind::Unknown, 0});
            break;
        case 0x15: // val_offset_sf
            if (!c.Uleb(a) || !c.Sleb(s)) return false;
            setReg(a, {TCfiRegKind::Unknown, 0});
            break;
        case 0x2E: // GNU_args_size: the CFA rule already counts pushed arguments
            if (!c.Uleb(a)) return false;
            break;
        case 0x2F: // GNU_negative_offset_extended
            if (!c.Uleb(a) || !c.Uleb(b)) return false;
            setReg(a, {TCfiRegKind::AtCfa,
                       Clamp32(-static_cast<int64_t>(std::min<uint64_t>(b, 0x10000000)) *
                               cie.dataAlign)});
            break;
        default:
            return false; // unknown or another architecture's opcode
        }
    }
    return true;
}

class TSectionBytes final : public ByteReader {
public:
    TSectionBytes(X86::IMemoryReader& memory, uint32_t base) : memory_(memory), base_(base) {}
    bool Read(uint64_t offset, void* destination, size_t count) const override {
        const uint64_t at = uint64_t{base_} + offset;
        if (at + count > 0x100000000ull || count > 0xFFFFFFFFu) return false;
        return memory_.Read(static_cast<uint32_t>(at), destination, static_cast<uint32_t>(count));
    }

private:
    X86::IMemoryReader& memory_;
    uint32_t base_;
};

} // namespace

bool FindEhFrameSection(X86::IMemoryReader& memory, uint32_t imageBase, TEhFrameSection& section) {
    const TSectionBytes image(memory, imageBase);
    const std::optional<PeHeaders> headers = PeHeadersOf(image);
    if (!headers) return false;
    constexpr uint32_t InitialisedData = 0x40; // IMAGE_SCN_CNT_INITIALIZED_DATA
    for (unsigned i = 0; i < 96; ++i) {
        const std::optional<PeSection> s = PeSectionOf(image, *headers, i);
        if (!s) break;
        // The 8-byte name holds ".eh_fram" when a linker truncates instead.
        const bool named = std::strcmp(s->name, ".eh_fram") == 0 || s->name[0] == '/';
        if (!named || (s->characteristics & kPeSectionCode) ||
            !(s->characteristics & InitialisedData) || s->virtualSize < 8)
            continue;
        const uint64_t start = uint64_t{imageBase} + s->virtualAddress;
        if (start + s->virtualSize > 0x100000000ull) continue;
        TEhFrameSection candidate{static_cast<uint32_t>(start), s->virtualSize};
        TCie cie;
        if (!ParseCie(memory, candidate.start, candidate.start + candidate.size, cie)) continue;
        section = candidate;
        return true;
    }
    return false;
}

bool TEhFrameIndex::Build(X86::IMemoryReader& memory, const TEhFrameSection& section) {
    fdes_.clear();
    section_ = section;
    if (section.size == 0 || section.size > MaxSectionBytes ||
        uint64_t{section.start} + section.size > 0x100000000ull)
        return false;
    const uint32_t sectionEnd = section.start + section.size;
    for (uint32_t pos = section.start; pos < sectionEnd && fdes_.size() < MaxFdes;) {
        // A zero length ends one object's entries (crtend's terminator), but a linker may
        // place more objects' entries after it: go on.
        uint32_t length = 1;
        if (TCursor(memory, pos, sectionEnd).U32(length) && length == 0) {
            pos += 4;
            continue;
        }
        uint32_t content, end;
        if (!EntryBounds(memory, pos, sectionEnd, content, end)) break;
        uint32_t id = 0;
        if (!TCursor(memory, content, end).U32(id)) break;
        if (id != 0) {
            TCie cie;
            TFdeHead fde;
            // An FDE of a discarded routine (range 0, or begin 0) covers nothing.
            if (ParseFdeHead(memory, section, pos, cie, fde) && fde.pcRange != 0 &&
                fde.pcBegin != 0 && uint64_t{fde.pcBegin} + fde.pcRange < 0x100000000ull)
                fdes_.push_back({fde.pcBegin, fde.pcBegin + fde.pcRange, pos - section.start});
        }
        pos = end;
    }
    std::sort(fdes_.begin(), fdes_.end(),
              [](const TFde& x, const TFde& y) { return x.pcBegin < y.pcBegin; });
    return !fdes_.empty();
}

const TEhFrameIndex::TFde* TEhFrameIndex::Find(uint32_t pc) const {
    auto after = std::upper_bound(fdes_.begin(), fdes_.end(), pc,
                                  [](uint32_t v, const TFde& f) { return v < f.pcBegin; });
    // Ranges do not overlap in a linked program; with bad tables, the nearest start wins.
    if (after == fdes_.begin()) return nullptr;
    const TFde& f = *(after - 1);
    return pc >= f.pcBegin && pc < f.pcEnd ? &f : nullptr;
}

bool TEhFrameIndex::Covers(uint32_t pc, uint32_t* start, uint32_t* end) const {
    const TFde* f = Find(pc);
    if (!f) return false;
    if (start) *start = f->pcBegin;
    if (end) *end = f->pcEnd;
    return true;
}

bool TEhFrameIndex::RowAt(X86::IMemoryReader& memory, uint32_t pc, TCfiRow& row) const {
    const TFde* f = Find(pc);
    if (!f) return false;
    TCie cie;
    TFdeHead fde;
    if (!ParseFdeHead(memory, section_, section_.start + f->offset, cie, fde)) return false;
    TCfiState initial;
    if (!RunProgram(memory, cie, cie.instructions, cie.end, fde.pcBegin, UINT64_MAX, initial,
                    initial))
        return false;
    TCfiState state = initial;
    if (!RunProgram(memory, cie, fde.instructions, fde.end, fde.pcBegin, pc, initial, state))
        return false;
    row = TCfiRow{};
    row.cfaKnown = state.cfaKnown;
    row.cfaRegister = state.cfaRegister;
    row.cfaOffset = state.cfaOffset;
    row.cfaDeref = state.cfaDeref;
    row.returnAddress = state.regs[cie.returnColumn];
    row.ebp = state.regs[CfiRegEbp];
    row.fdeStart = fde.pcBegin;
    return true;
}

bool UnwindStep(X86::IMemoryReader& stack, const TCfiRow& row, const TUnwindRegs& regs,
                TUnwindRegs& caller, uint32_t& returnSlot) {
    auto read = [&](int64_t at, uint32_t& v) {
        uint8_t b[4];
        if (at < 0 || at + 4 > 0x100000000ll || !stack.Read(static_cast<uint32_t>(at), b, 4))
            return false;
        v = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
        return true;
    };
    // The value of a register of the frame being left; false when it is not known.
    auto value = [&](uint8_t reg, int64_t& v) {
        if (reg == CfiRegEsp && regs.espKnown) {
            v = regs.esp;
        } else if (reg == CfiRegEbp && regs.ebpKnown) {
            v = regs.ebp;
        } else {
            return false;
        }
        return true;
    };
    if (!row.cfaKnown) return false;
    int64_t cfa;
    if (!value(row.cfaRegister, cfa)) return false;
    cfa += row.cfaOffset;
    if (row.cfaDeref) {
        uint32_t stored;
        if (!read(cfa, stored)) return false;
        cfa = stored;
    }
    // The caller's frame lies above this one (esp is a lower bound even when not trusted).
    if (cfa <= int64_t{regs.esp} || cfa > 0xFFFFFFFFll) return false;
    if (row.returnAddress.kind != TCfiRegKind::AtCfa) return false;
    const int64_t slot = cfa + row.returnAddress.offset;
    if (slot < int64_t{regs.esp}) return false;
    TUnwindRegs next;
    if (!read(slot, next.eip)) return false;
    next.esp = static_cast<uint32_t>(cfa);
    switch (row.ebp.kind) {
    case TCfiRegKind::SameValue:
        next.ebp = regs.ebp;
        next.ebpKnown = regs.ebpKnown;
        break;
    case TCfiRegKind::AtCfa:
        next.ebpKnown = read(cfa + row.ebp.offset, next.ebp);
        break;
    case TCfiRegKind::AtRegister: {
        int64_t base;
        next.ebpKnown = value(row.ebp.baseRegister, base) && read(base + row.ebp.offset, next.ebp);
        break;
    }
    default:
        next.ebpKnown = false;
        break;
    }
    caller = next;
    returnSlot = static_cast<uint32_t>(slot);
    return true;
}

} // namespace qv::diag
